orvix_fuzz(fuzz_base_iff SOURCES ${CMAKE_CURRENT_LIST_DIR}/BaseIffFuzz.cpp DEPS orvix_base)
