orvix_fuzz(fuzz_model_description SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelDescriptionFuzz.cpp DEPS orvix_model REPLAYS 4000)
