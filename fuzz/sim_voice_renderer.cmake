orvix_fuzz(fuzz_sim_voice_renderer SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimVoiceRendererFuzz.cpp DEPS orvix_sim)
