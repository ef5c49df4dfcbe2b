orvix_fuzz(fuzz_device_object_midi SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceObjectMidiFuzz.cpp DEPS orvix_device REPLAYS 5000)
