orvix_fuzz(fuzz_cc_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcEngineFuzz.cpp DEPS orvix_controlcenter)
