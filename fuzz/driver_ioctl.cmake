orvix_fuzz(fuzz_driver_ioctl SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_ioctl.cpp DEPS orvix_driver orvix_sim)
