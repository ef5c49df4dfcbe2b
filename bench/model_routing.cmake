orvix_bench(bench_model_routing SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelRoutingBench.cpp DEPS orvix_model)
if(TARGET bench_model_routing)
  orvix_resources(bench_model_routing orvixcontrol)
endif()
