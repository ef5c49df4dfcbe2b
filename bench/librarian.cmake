orvix_bench(bench_librarian SOURCES ${CMAKE_CURRENT_LIST_DIR}/LibrarianBench.cpp DEPS orvix_librarian orvix_sim orvix_firmware_package)
