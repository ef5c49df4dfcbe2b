orvix_fuzz(fuzz_midi_in_parsers SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiInParsersFuzz.cpp DEPS orvix_driver_midi)
if(ORVIX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(orvix_driver_midi PRIVATE -fsanitize=fuzzer-no-link)
endif()
