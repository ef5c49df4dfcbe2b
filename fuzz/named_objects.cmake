orvix_fuzz(fuzz_named_objects SOURCES ${CMAKE_CURRENT_LIST_DIR}/NamedObjectsFuzz.cpp DEPS orvix_win32 REPLAYS 2000)
