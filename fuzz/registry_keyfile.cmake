orvix_fuzz(registry_keyfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_keyfile.cpp DEPS orvix_registry)
