orvix_fuzz(fuzz_cc_firmware_package_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcFirmwarePackageFileFuzz.cpp DEPS orvix_controlcenter orvix_device REPLAYS 300)
if(TARGET fuzz_cc_firmware_package_file)
  orvix_resources(fuzz_cc_firmware_package_file controlcenter)
endif()
