orvix_bench(bench_updater SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdaterBench.cpp
            DEPS orvix_updater orvix_driver orvix_sim orvix_firmware_package)
