orvix_bench(bench_win32 SOURCES ${CMAKE_CURRENT_LIST_DIR}/Win32Bench.cpp DEPS orvix_win32)
