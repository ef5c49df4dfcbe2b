orvix_fuzz(fuzz_editor_description SOURCES ${CMAKE_CURRENT_LIST_DIR}/EditorDescriptionFuzz.cpp DEPS orvix_plugin REPLAYS 4000)
if(TARGET fuzz_editor_description AND NOT (ORVIX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  target_compile_definitions(fuzz_editor_description PRIVATE ORVIX_REPLAY_STRIDE=10)
endif()
