orvix_bench(bench_wakeup SOURCES ${CMAKE_CURRENT_LIST_DIR}/WakeupBench.cpp DEPS orvix_driver_core)
