orvix_fuzz(fuzz_device_firmware_pack SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceFirmwarePackFuzz.cpp DEPS orvix_device)
