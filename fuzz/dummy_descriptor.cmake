orvix_fuzz(fuzz_dummy_descriptor SOURCES ${CMAKE_CURRENT_LIST_DIR}/DummyDescriptorFuzz.cpp DEPS orvix_driver_stream)
