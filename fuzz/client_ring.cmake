orvix_fuzz(fuzz_client_ring SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClientRingFuzz.cpp DEPS orvix_driver_stream REPLAYS 5000)
