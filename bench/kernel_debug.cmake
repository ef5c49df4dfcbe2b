orvix_bench(bench_kernel_debug SOURCES ${CMAKE_CURRENT_LIST_DIR}/KernelDebugBench.cpp DEPS orvix_kernel)
