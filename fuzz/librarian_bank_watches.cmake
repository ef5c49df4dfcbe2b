# A run writes and scans three libraries and a unit's bank caches: the replay keeps to few generated
# inputs.
orvix_fuzz(fuzz_librarian_bank_watches SOURCES ${CMAKE_CURRENT_LIST_DIR}/LibrarianBankWatchesFuzz.cpp DEPS orvix_librarian orvix_firmware_package REPLAYS 600)
