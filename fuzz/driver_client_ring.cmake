orvix_fuzz(fuzz_driver_client_ring SOURCES ${CMAKE_CURRENT_LIST_DIR}/DriverClientRingFuzz.cpp DEPS orvix_driver_stream REPLAYS 5000)
