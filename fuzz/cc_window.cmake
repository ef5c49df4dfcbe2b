orvix_fuzz(fuzz_cc_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcWindowFuzz.cpp DEPS orvix_controlcenter)
if(TARGET fuzz_cc_window)
  orvix_resources(fuzz_cc_window controlcenter)
endif()
