orvix_fuzz(fuzz_unit_serial_names SOURCES ${CMAKE_CURRENT_LIST_DIR}/UnitSerialNamesFuzz.cpp DEPS orvix_updater)
