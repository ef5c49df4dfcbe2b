# One machine for the run; every input opens the unit through the driver a few times on the virtual
# clock, so the replay keeps to few generated inputs.
orvix_fuzz(fuzz_device_unit_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceUnitRepliesFuzz.cpp
           DEPS orvix_controlcenter orvix_driver orvix_sim REPLAYS 100)
