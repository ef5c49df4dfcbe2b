orvix_fuzz(fuzz_model_midi_match SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelMidiMatchFuzz.cpp DEPS orvix_model)
