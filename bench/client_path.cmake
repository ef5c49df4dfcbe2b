orvix_bench(bench_client_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/ClientPathBench.cpp DEPS orvix_device)
