orvix_bench(bench_plugin_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInSessionBench.cpp DEPS orvix_shell orvix_plugin orvix_usb orvix_driver orvix_sim
            orvix_firmware_package)
if(TARGET bench_plugin_session)
  orvix_resources(bench_plugin_session orvixcontrol)
endif()
