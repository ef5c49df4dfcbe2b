orvix_bench(bench_clock SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClockBench.cpp DEPS orvix_clock)
