orvix_fuzz(fuzz_descriptor_parser SOURCES ${CMAKE_CURRENT_LIST_DIR}/descriptor_parser.cpp DEPS orvix_driver_stream)
# Coverage feedback from the parser itself, not only from the target's own source.
if(ORVIX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(orvix_driver_stream PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(orvix_driver_core PRIVATE -fsanitize=fuzzer-no-link)
endif()
