orvix_bench(bench_plugin_close SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInCloseBench.cpp DEPS orvix_shell orvix_plugin orvix_usb
            orvix_driver orvix_sim orvix_firmware_package ${CMAKE_DL_LIBS})
if(TARGET bench_plugin_close)
  orvix_resources(bench_plugin_close orvixcontrol)
endif()
