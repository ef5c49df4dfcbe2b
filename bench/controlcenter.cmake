orvix_bench(bench_controlcenter SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControlCenterBench.cpp DEPS orvix_controlcenter)
if(TARGET bench_controlcenter)
  orvix_resources(bench_controlcenter controlcenter)
endif()
