/*
 * Keeps one table of entries per list and owns the bank views opened on them. Positions are flat
 * indexes into a table, so inserting or removing an entry shifts those behind it. An open view's
 * flatIndex does not follow such shifts here; reattachView sets it anew.
 */
#include "librarian/RepositoryLocation.h"

#include "librarian/RepositoryNode.h"

#include <cstring>

namespace {
bool validList(int list) {
    return list >= 0 && list < kRepositoryListCount;
}
} // namespace

ListEntry makeListEntry(CRepositoryNode* node, int32_t value) {
    ListEntry entry;
    entry.value = value;
    entry.node = node;
    if (node) {
        std::string path = node->fullPath();
        // A path of 300 bytes copies 259, leaving name[259] for the zero.
        size_t n = std::min(path.size(), sizeof entry.name - 1);
        std::memcpy(entry.name, path.data(), n);
        entry.name[n] = '\0';
    }
    return entry;
}

ListEntry CRepositoryLocationBase::getEntry(int list, int position) const {
    if (!validList(list) || position < 0 || size_t(position) >= tables[list].size()) return {};
    return tables[list][size_t(position)];
}

size_t CRepositoryLocationBase::entryCount(int list) const {
    return validList(list) ? tables[list].size() : 0;
}

CRepositoryLocationViewBase* CRepositoryLocationBase::createView(int list, int position,
                                                                 CRepositoryBankWatchClient* client) {
    CRepositoryLocationViewBase* view = makeView(list, position, client);
    // The location owns the view from here on; the returned pointer dies with destroyView.
    if (view) views.emplace_back(view);
    return view;
}

void CRepositoryLocationBase::reattachView(CRepositoryLocationViewBase* view, int list, int position) {
    if (!view) return;
    view->flatIndex = position;
    // A position outside the table hands attach a null node.
    view->attach(getEntry(list, position).node);
}

void CRepositoryLocationBase::destroyView(CRepositoryLocationViewBase* view) {
    for (auto it = views.begin(); it != views.end(); ++it)
        if (it->get() == view) {
            views.erase(it);
            return;
        }
}

void CRepositoryLocationBase::insertEntry(int list, CRepositoryNode* node, int position, int32_t value) {
    if (!validList(list)) return;
    auto& table = tables[list];
    // In a table of 3, position -2 inserts at 0 and position 9 at 3, the end.
    size_t at = position < 0 ? 0 : std::min(size_t(position), table.size());
    table.insert(table.begin() + long(at), makeListEntry(node, value));
}

void CRepositoryLocationBase::updateEntry(int list, CRepositoryNode* node, int position) {
    if (!validList(list) || position < 0 || size_t(position) >= tables[list].size()) return;
    ListEntry& entry = tables[list][size_t(position)];
    // The new entry is built before the assignment, so the old value carries over while node and
    // name are replaced.
    entry = makeListEntry(node, entry.value);
}

void CRepositoryLocationBase::removeEntry(int list, int position) {
    if (!validList(list) || position < 0 || size_t(position) >= tables[list].size()) return;
    tables[list].erase(tables[list].begin() + position);
}
