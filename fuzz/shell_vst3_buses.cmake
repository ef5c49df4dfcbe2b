orvix_fuzz(fuzz_shell_vst3_buses SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellVst3BusesFuzz.cpp DEPS orvix_shell)
