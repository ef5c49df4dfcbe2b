orvix_fuzz(fuzz_cc_binfile_install SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcBinfileInstallFuzz.cpp DEPS orvix_controlcenter REPLAYS 2000)
