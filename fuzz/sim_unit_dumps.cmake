orvix_fuzz(fuzz_sim_unit_dumps SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimUnitDumpsFuzz.cpp DEPS orvix_sim REPLAYS 3000)
