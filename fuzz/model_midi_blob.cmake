orvix_fuzz(fuzz_model_midi_blob SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelMidiBlobFuzz.cpp DEPS orvix_model)
