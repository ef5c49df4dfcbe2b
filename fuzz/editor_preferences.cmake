orvix_fuzz(fuzz_editor_preferences SOURCES ${CMAKE_CURRENT_LIST_DIR}/EditorPreferencesFuzz.cpp DEPS orvix_editor REPLAYS 4000)
if(TARGET fuzz_editor_preferences AND NOT (ORVIX_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  target_compile_definitions(fuzz_editor_preferences PRIVATE ORVIX_REPLAY_STRIDE=10)
endif()
