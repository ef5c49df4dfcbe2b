orvix_fuzz(fuzz_asio_future SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsioFutureFuzz.cpp DEPS orvix_device orvix_driver orvix_sim REPLAYS 150)
