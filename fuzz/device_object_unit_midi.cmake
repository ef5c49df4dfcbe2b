# One machine for the run, streaming; every input runs a few host blocks and polls on the virtual
# clock, so the replay keeps to few generated inputs.
orvix_fuzz(fuzz_device_object_unit_midi SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceObjectUnitMidiFuzz.cpp
           DEPS orvix_device orvix_driver orvix_sim REPLAYS 100)
