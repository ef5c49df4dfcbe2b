orvix_bench(bench_converters SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConverterBench.cpp DEPS orvix_driver_stream)
