orvix_fuzz(fuzz_model_kept_notices SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelKeptNoticesFuzz.cpp DEPS orvix_model)
