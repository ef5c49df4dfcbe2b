# A scripted port on the virtual clock; every input runs the session and a few flash requests on a
# thread of its own (some 20 ms an input), so the replay is short.
orvix_fuzz(fuzz_device_boot_loader_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceBootLoaderRepliesFuzz.cpp
           DEPS orvix_device REPLAYS 200)
