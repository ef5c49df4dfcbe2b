orvix_bench(bench_plugin_insert SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInInsertBench.cpp DEPS orvix_plugin orvix_usb orvix_driver orvix_sim
            orvix_firmware_package)
if(TARGET bench_plugin_insert)
  orvix_resources(bench_plugin_insert orvixcontrol)
endif()
