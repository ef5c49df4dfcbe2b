# Each input runs the streaming machine for some milliseconds of virtual time: the replay keeps to
# few generated inputs.
orvix_fuzz(fuzz_driver_isoc_streaming SOURCES ${CMAKE_CURRENT_LIST_DIR}/DriverIsocStreamingFuzz.cpp DEPS orvix_driver orvix_sim REPLAYS 150)
