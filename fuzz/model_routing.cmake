# Every input drains into a started full model's parameters, so the replay is kept short.
orvix_fuzz(fuzz_model_routing SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelRoutingFuzz.cpp DEPS orvix_model
           REPLAYS 2000)
if(TARGET fuzz_model_routing)
  orvix_resources(fuzz_model_routing orvixcontrol)
endif()
