orvix_fuzz(fuzz_vst3_strings SOURCES ${CMAKE_CURRENT_LIST_DIR}/Vst3StringsFuzz.cpp DEPS orvix_vst)
