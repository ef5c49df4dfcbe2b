orvix_bench(bench_plugin SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInBench.cpp DEPS orvix_plugin)
if(TARGET bench_plugin)
  orvix_resources(bench_plugin orvixcontrol)
endif()
