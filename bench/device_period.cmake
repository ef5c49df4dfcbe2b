orvix_bench(bench_device_period SOURCES ${CMAKE_CURRENT_LIST_DIR}/DevicePeriodBench.cpp DEPS orvix_device orvix_driver_stream)
