orvix_bench(bench_usb_bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/UsbBusBench.cpp DEPS orvix_sim)
