orvix_bench(bench_controlcenter_app SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControlCenterAppBench.cpp
            DEPS orvix_controlcenter orvix_firmware_package)
if(TARGET bench_controlcenter_app)
  orvix_resources(bench_controlcenter_app controlcenter)
endif()
