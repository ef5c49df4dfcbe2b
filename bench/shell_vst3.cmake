orvix_bench(bench_shell_vst3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellVst3Bench.cpp DEPS orvix_shell)
