# Every input goes through a started full model's state reset, so the replay is kept short.
orvix_fuzz(fuzz_model_state_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelStateChunkFuzz.cpp DEPS orvix_model
           REPLAYS 2000)
if(TARGET fuzz_model_state_chunk)
  orvix_resources(fuzz_model_state_chunk orvixcontrol)
endif()
