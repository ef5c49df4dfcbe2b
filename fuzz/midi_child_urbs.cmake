orvix_fuzz(fuzz_midi_child_urbs SOURCES ${CMAKE_CURRENT_LIST_DIR}/midi_child_urbs.cpp
           ${PROJECT_SOURCE_DIR}/driver/tests/PeerDrivers.cpp DEPS orvix_driver orvix_sim REPLAYS 3000)
