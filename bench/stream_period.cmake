orvix_bench(bench_stream_period SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamPeriodBench.cpp DEPS orvix_driver_stream)
