orvix_fuzz(fuzz_driver_input_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/DriverInputPathFuzz.cpp DEPS orvix_driver_stream REPLAYS 2000)
