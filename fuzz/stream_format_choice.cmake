orvix_fuzz(fuzz_stream_format_choice SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamFormatChoiceFuzz.cpp DEPS orvix_device)
