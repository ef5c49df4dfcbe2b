# Every input goes through a started full model's state, so the replay is kept short.
orvix_fuzz(fuzz_shell_vst3_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellVst3StateFuzz.cpp
           DEPS orvix_shell orvix_model REPLAYS 1000)
if(TARGET fuzz_shell_vst3_state)
  orvix_resources(fuzz_shell_vst3_state orvixcontrol)
endif()
