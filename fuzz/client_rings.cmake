orvix_fuzz(fuzz_client_rings SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClientRingsFuzz.cpp DEPS orvix_device REPLAYS 500)
