orvix_fuzz(fuzz_cc_binfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcBinfileFuzz.cpp DEPS orvix_controlcenter REPLAYS 3000)
