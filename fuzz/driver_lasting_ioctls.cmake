# The driver_ioctl target's four functions that change the device for good: every run ends on a
# fresh machine, so they are kept apart from the common runs.
orvix_fuzz(fuzz_driver_lasting_ioctls SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_ioctl.cpp DEPS orvix_driver orvix_sim REPLAYS 100)
if(TARGET fuzz_driver_lasting_ioctls)
  target_compile_definitions(fuzz_driver_lasting_ioctls PRIVATE ORVIX_LASTING_IOCTLS)
endif()
