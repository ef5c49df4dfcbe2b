# The wrapper around a started compact model, made once; each input is a series of controller calls.
orvix_fuzz(fuzz_shell_vst3_controller SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellVst3ControllerFuzz.cpp
           DEPS orvix_shell orvix_plugin REPLAYS 1500)
if(TARGET fuzz_shell_vst3_controller)
  orvix_resources(fuzz_shell_vst3_controller orvixcontrol)
endif()
