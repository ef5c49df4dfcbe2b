orvix_fuzz(fuzz_cc_firmware_contents SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcFirmwareContentsFuzz.cpp DEPS orvix_controlcenter REPLAYS 5000)
