orvix_bench(bench_shell_vst3 SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellVst3Bench.cpp DEPS orvix_shell orvix_plugin)
if(TARGET bench_shell_vst3)
  orvix_resources(bench_shell_vst3 orvixcontrol)
endif()
