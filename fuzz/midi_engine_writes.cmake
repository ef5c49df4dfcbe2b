# The engines are made once; every input starts and stops one.
orvix_fuzz(fuzz_midi_engine_writes SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiEngineWritesFuzz.cpp DEPS orvix_driver_midi REPLAYS 5000)
