orvix_fuzz(fuzz_us3xx_ui SOURCES ${CMAKE_CURRENT_LIST_DIR}/Us3xxUiFuzz.cpp DEPS orvix_driver_devices REPLAYS 5000)
