orvix_bench(bench_gui SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuiBench.cpp DEPS orvix_gui)
