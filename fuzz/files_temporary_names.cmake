orvix_fuzz(fuzz_files_temporary_names SOURCES ${CMAKE_CURRENT_LIST_DIR}/FilesTemporaryNamesFuzz.cpp DEPS orvix_files)
