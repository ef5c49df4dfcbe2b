orvix_bench(bench_plugin_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInMemoryBench.cpp DEPS orvix_shell orvix_plugin orvix_usb
            orvix_driver orvix_sim orvix_firmware_package)
if(TARGET bench_plugin_memory)
  orvix_resources(bench_plugin_memory orvixcontrol)
endif()
