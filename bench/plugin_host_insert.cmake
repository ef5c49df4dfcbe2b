# Links none of our code: the plug-in library comes in through dlopen, as in a host.
orvix_bench(bench_plugin_host_insert SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInHostInsertBench.cpp DEPS ${CMAKE_DL_LIBS})
if(TARGET bench_plugin_host_insert)
  target_include_directories(bench_plugin_host_insert PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(bench_plugin_host_insert PRIVATE
    ORVIX_CONTROL_LIBRARY="$<TARGET_FILE:orvix_control>"
    ORVIX_FIRMWARE_PACKAGE="$<TARGET_FILE_DIR:orvix-firmware-package>/firmware.bin")
  add_dependencies(bench_plugin_host_insert orvix_control orvix_firmware_bin)
endif()
