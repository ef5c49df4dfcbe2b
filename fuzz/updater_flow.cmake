# A unit with a flash image on the virtual clock; every input runs the whole procedure on a thread
# of its own, so the replay is short.
orvix_fuzz(fuzz_updater_flow SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdaterFlowFuzz.cpp DEPS orvix_updater REPLAYS 200)
