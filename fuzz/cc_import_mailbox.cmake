orvix_fuzz(fuzz_cc_import_mailbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcImportMailboxFuzz.cpp DEPS orvix_controlcenter REPLAYS 3000)
