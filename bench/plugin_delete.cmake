orvix_bench(bench_plugin_delete SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInDeleteBench.cpp DEPS orvix_shell orvix_plugin orvix_usb
            orvix_driver orvix_sim orvix_firmware_package)
if(TARGET bench_plugin_delete)
  orvix_resources(bench_plugin_delete orvixcontrol)
endif()
