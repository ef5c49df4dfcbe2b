orvix_fuzz(fuzz_librarian_smf SOURCES ${CMAKE_CURRENT_LIST_DIR}/LibrarianSmfFuzz.cpp DEPS orvix_librarian)
