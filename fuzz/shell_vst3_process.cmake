orvix_fuzz(fuzz_shell_vst3_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellVst3ProcessFuzz.cpp DEPS orvix_shell)
