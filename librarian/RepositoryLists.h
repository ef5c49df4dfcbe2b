// The librarian's flat lists and the entry handed out for one member.
#pragma once

#include <cstdint>

class CRepositoryNode;

enum RepositoryList : int {
    REPLIST_EVENTS = 0,
    REPLIST_SINGLES_LOAD = 1,
    REPLIST_SINGLES_SAVE = 2,
    REPLIST_LIBRARIES_AND_BANKS = 3,
    REPLIST_LIBRARIES_AND_BANKS_ACCEPTING_TARGETS = 4,
    REPLIST_SEARCH_RESULTS = 5,
    REPLIST_REMOTE_TEMPLATE_FILES = 6,
    REPLIST_REMOTE_TEMPLATE_TARGETS = 7,
};
constexpr int kRepositoryListCount = 8;

// Entry values: what a listener does when the entry is chosen.
enum RepositoryEntryValue : int32_t {
    ENTRY_REMOTE_TEMPLATE_LOAD = 13,
    ENTRY_REMOTE_TEMPLATE_SAVE = 14,
    ENTRY_REMOTE_TEMPLATE_NEW = 15,
    ENTRY_LOAD_SINGLE = 16,
    ENTRY_STORE_SINGLE = 17,
    ENTRY_BANK = 18,
};

struct ListEntry {
    // Empty: no node and an empty name (only the terminator is written; entries are made often).
    ListEntry() { name[0] = '\0'; }
    int32_t value = 0;
    CRepositoryNode* node = nullptr;
    // The node's full path, cut at 259 characters.
    char name[260];
};
static_assert(sizeof(ListEntry::name) == 260, "259 characters and the terminating zero");
