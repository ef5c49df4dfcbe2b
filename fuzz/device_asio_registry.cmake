orvix_fuzz(fuzz_device_asio_registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceAsioRegistryFuzz.cpp DEPS orvix_device REPLAYS 2000)
