# One compact model is started once; each input is a series of dispatcher calls of any opcode.
orvix_fuzz(fuzz_plugin_dispatcher SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInDispatcherFuzz.cpp DEPS orvix_plugin
           REPLAYS 1500)
if(TARGET fuzz_plugin_dispatcher)
  orvix_resources(fuzz_plugin_dispatcher orvixcontrol)
endif()
