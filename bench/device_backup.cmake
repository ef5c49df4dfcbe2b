orvix_bench(bench_device_backup SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceBackupBench.cpp
            DEPS orvix_controlcenter orvix_device orvix_driver orvix_sim)
