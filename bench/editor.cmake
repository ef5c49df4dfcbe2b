orvix_bench(bench_editor SOURCES ${CMAKE_CURRENT_LIST_DIR}/EditorBench.cpp
            ${PROJECT_SOURCE_DIR}/tools/descriptions/tests/Descriptions.cpp DEPS orvix_plugin)
if(TARGET bench_editor)
  orvix_resources(bench_editor orvixcontrol)
endif()
