orvix_fuzz(fuzz_midi_serial_volume SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiSerialVolumeFuzz.cpp DEPS orvix_driver_midi REPLAYS 2000)
