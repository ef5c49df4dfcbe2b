orvix_fuzz(fuzz_orvix_units SOURCES ${CMAKE_CURRENT_LIST_DIR}/OrvixUnitsFuzz.cpp DEPS orvix_usb orvix_sim)
