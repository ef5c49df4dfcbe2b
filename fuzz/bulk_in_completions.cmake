# Two bulk-streaming device objects, made once; every input starts a stream, completes and decodes
# its transfers and stops it.
orvix_fuzz(fuzz_bulk_in_completions SOURCES ${CMAKE_CURRENT_LIST_DIR}/BulkInCompletionsFuzz.cpp DEPS orvix_driver_stream REPLAYS 2000)
