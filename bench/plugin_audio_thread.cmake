# Counts what the audio thread costs through a replaced heap and mutex entry (tests/support).
orvix_bench(bench_plugin_audio_thread SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlugInAudioThreadBench.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/ThreadCostWatch.cpp
            DEPS orvix_plugin orvix_usb orvix_driver orvix_sim orvix_firmware_package ${CMAKE_DL_LIBS})
if(TARGET bench_plugin_audio_thread)
  orvix_resources(bench_plugin_audio_thread orvixcontrol)
endif()
