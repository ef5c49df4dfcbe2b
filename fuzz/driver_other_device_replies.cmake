# One machine for the run with a streaming device; every input moves virtual time on through a few
# requests, so the replay keeps to few generated inputs.
orvix_fuzz(fuzz_driver_other_device_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/DriverOtherDeviceRepliesFuzz.cpp
           DEPS orvix_driver orvix_sim REPLAYS 150)
