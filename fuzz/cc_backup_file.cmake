orvix_fuzz(fuzz_cc_backup_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/CcBackupFileFuzz.cpp DEPS orvix_controlcenter REPLAYS 1500)
