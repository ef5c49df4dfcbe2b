orvix_bench(bench_model_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelStartupBench.cpp DEPS orvix_model)
if(TARGET bench_model_startup)
  orvix_resources(bench_model_startup orvixcontrol)
endif()
