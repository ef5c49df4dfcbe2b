orvix_fuzz(fuzz_librarian_file_open SOURCES ${CMAKE_CURRENT_LIST_DIR}/LibrarianFileOpenFuzz.cpp DEPS orvix_librarian REPLAYS 2000)
