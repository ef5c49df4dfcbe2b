orvix_bench(bench_dma_codecs SOURCES ${CMAKE_CURRENT_LIST_DIR}/DmaCodecBench.cpp DEPS orvix_driver_dsp)
