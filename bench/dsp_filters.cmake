orvix_bench(bench_dsp_filters SOURCES ${CMAKE_CURRENT_LIST_DIR}/DspFilterBench.cpp DEPS orvix_driver_dsp)
