# The seeds reach deep states (streaming among them), and mutations of them cost
# as much: the replay keeps to fewer generated inputs.
orvix_fuzz(fuzz_driver_ioctl SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_ioctl.cpp DEPS orvix_driver orvix_sim REPLAYS 3000)
