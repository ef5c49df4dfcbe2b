orvix_fuzz(fuzz_data_pipe_reader SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_pipe_reader.cpp DEPS orvix_driver orvix_sim
           REPLAYS 300)
