orvix_fuzz(fuzz_cc_tokens SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcTokensFuzz.cpp DEPS orvix_controlcenter)
