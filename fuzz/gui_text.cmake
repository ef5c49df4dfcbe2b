orvix_fuzz(fuzz_gui_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuiTextFuzz.cpp DEPS orvix_gui REPLAYS 2000)
