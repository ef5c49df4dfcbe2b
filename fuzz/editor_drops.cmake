orvix_fuzz(fuzz_editor_drops SOURCES ${CMAKE_CURRENT_LIST_DIR}/EditorDropsFuzz.cpp DEPS orvix_editor)
