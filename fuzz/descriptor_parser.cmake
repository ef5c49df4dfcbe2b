orvix_fuzz(fuzz_descriptor_parser SOURCES ${CMAKE_CURRENT_LIST_DIR}/descriptor_parser.cpp DEPS orvix_driver_stream)
