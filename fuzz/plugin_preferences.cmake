# Each input makes two plug-in objects over its preference key: a few hundred inputs in the replay.
orvix_fuzz(fuzz_plugin_preferences SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInPreferencesFuzz.cpp
           DEPS orvix_shell orvix_plugin REPLAYS 300)
if(TARGET fuzz_plugin_preferences)
  orvix_resources(fuzz_plugin_preferences orvixcontrol)
endif()
