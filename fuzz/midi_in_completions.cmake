# One engine per IN parser, made once; every input starts one, completes its reads and stops it.
orvix_fuzz(fuzz_midi_in_completions SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiInCompletionsFuzz.cpp DEPS orvix_driver_midi REPLAYS 5000)
