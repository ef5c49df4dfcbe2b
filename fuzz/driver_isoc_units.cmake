# Each input runs four streaming units for some milliseconds of virtual time: the replay keeps to
# few generated inputs.
orvix_fuzz(fuzz_driver_isoc_units SOURCES ${CMAKE_CURRENT_LIST_DIR}/DriverIsocUnitsFuzz.cpp DEPS orvix_driver orvix_sim REPLAYS 150)
