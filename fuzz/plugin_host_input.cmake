# One compact model is started once; each input is a short series of host calls.
orvix_fuzz(fuzz_plugin_host_input SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInHostInputFuzz.cpp DEPS orvix_plugin
           REPLAYS 5000)
if(TARGET fuzz_plugin_host_input)
  orvix_resources(fuzz_plugin_host_input orvixcontrol)
endif()
