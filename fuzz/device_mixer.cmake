orvix_fuzz(fuzz_device_mixer SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceMixerFuzz.cpp DEPS orvix_driver_devices REPLAYS 5000)
if(ORVIX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(orvix_driver_devices PRIVATE -fsanitize=fuzzer-no-link)
endif()
