orvix_fuzz(fuzz_librarian_bank_watches SOURCES ${CMAKE_CURRENT_LIST_DIR}/LibrarianBankWatchesFuzz.cpp DEPS orvix_librarian REPLAYS 2000)
