# Each input makes a device object and runs its requests on a thread of its own on the virtual clock.
orvix_fuzz(fuzz_other_makers_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/OtherMakersRepliesFuzz.cpp DEPS orvix_driver_stream REPLAYS 1000)
