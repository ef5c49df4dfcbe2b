# Every input builds, configures (registry reads) and ends (registry writes) an engine: few replays.
orvix_fuzz(fuzz_midi_engine_writes SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiEngineWritesFuzz.cpp DEPS orvix_driver_midi REPLAYS 500)
