/*
 * Gathers patches that match a search into clusters ordered by name and shows them as pages, with
 * a view on each page. addMatch() and removeMatch() change the sorted vector results and its name
 * index byName together, report the change through the childEntry methods, then let repage()
 * adjust the page count. A cluster's page is not stored but follows from its position in results:
 * position 130 is place 2 on page index 1. A cluster's name must stay the same while it is held,
 * since both containers find it by name.
 */
#include "librarian/SearchResult.h"

#include "librarian/RepositorySearchInterface.h"
#include "model/MidiQueue.h"
#include "model/SingleDump.h"

#include <algorithm>

namespace {

const char* const kTextTemplate = "Name contains \"%s\" (page %d of %d)";
const char* const kTextAndCategoryTemplate = "Name contains \"%s\" and category is \"";
const char* const kCategoryPageTemplate = "\" (page %d of %d)";
const char* const kCategoryTemplate = "Category is %s\"";

// Several clusters may share a name; they then stand side by side in results.
bool byClusterName(const CRepositoryPatchCluster* a, const CRepositoryPatchCluster* b) {
    return a->name() < b->name();
}

} // namespace

CRepositorySearchResult::CRepositorySearchResult(const std::string& name,
                                                 CRepositorySearchInterface* criteria)
    : CRepositoryVirtualFolder(name), criteria(criteria) {
    setListSink(criteria);
}

// Only clusters are deleted here, as pages are children of the folder. After close() results is
// empty and nothing is left to do.
CRepositorySearchResult::~CRepositorySearchResult() {
    for (CRepositoryPatchCluster* cluster : results)
        delete cluster;
}

// The category name is joined in here, while the page number and page count stay open for each
// page to fill in. With neither text nor category set, the text template is used.
std::string CRepositorySearchResult::titleTemplate() const {
    const bool text = criteria && !criteria->searchText.empty();
    const bool category = criteria && criteria->searchCategory > 0;
    if (category && text)
        return kTextAndCategoryTemplate + criteria->searchCategoryName + kCategoryPageTemplate;
    if (category) return kCategoryTemplate + criteria->searchCategoryName + kCategoryPageTemplate;
    return kTextTemplate;
}

// Gives -1 for a cluster that is not held. Names can repeat, so the pointer decides: among A, B,
// B, C the second B gives 2.
int CRepositorySearchResult::positionOf(const CRepositoryPatchCluster* cluster) const {
    // Clusters are ordered by name: only those of the same name need looking at.
    auto range = std::equal_range(results.begin(), results.end(), cluster, byClusterName);
    for (auto it = range.first; it != range.second; ++it)
        if (*it == cluster) return int(it - results.begin());
    return -1;
}

// Positions count across all pages. Null past the end is what lets enumerateNames() blank the rest
// of a page.
CRepositoryNode* CRepositorySearchResult::entryAt(int position) {
    return position >= 0 && size_t(position) < results.size() ? results[size_t(position)] : nullptr;
}

// Empty when the cluster is not in results or its page does not exist yet, as for the first match
// before repage() has made a page.
std::string CRepositorySearchResult::clusterPath(const CRepositoryPatchCluster* cluster) {
    const int position = positionOf(cluster);
    if (position < 0 || size_t(position / kPageSize) >= pages.size()) return {};
    return name_ + "/" + pages[size_t(position / kPageSize)]->title() + "/" + cluster->displayName();
}

// With `anywhere` false, a patch that holds a dump is looked for among the clusters of its own
// name, which spares addMatch() a full scan. removeMatch() passes true, so a patch whose name no
// longer leads to its cluster is still found.
CRepositoryPatchCluster* CRepositorySearchResult::clusterHolding(CSinglePatchNode* patch, bool anywhere) {
    // A patch leaves its cluster before its dump or name changes, so its name finds it.
    if (patch->holdsDump()) {
        auto range = byName.equal_range(patch->name());
        for (auto it = range.first; it != range.second; ++it)
            if (it->second->hasMember(patch)) return it->second;
        if (!anywhere) return nullptr;
    }
    for (CRepositoryPatchCluster* cluster : results)
        if (cluster->hasMember(patch)) return cluster;
    return nullptr;
}

// Joins the first cluster of the same name that accepts the patch, which leaves order and pages
// alone, or else makes a new cluster from it.
void CRepositorySearchResult::addMatch(CSinglePatchNode* patch) {
    if (!patch || !patch->holdsDump()) return;
    // A patch reported again (its search ran once more) is already shown.
    if (clusterHolding(patch, false)) return;
    auto range = byName.equal_range(patch->name());
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->accept(patch)) return;
    auto* cluster = new CRepositoryPatchCluster(patch, this);
    // upper_bound puts the new cluster behind those of the same name.
    const auto at = std::upper_bound(results.begin(), results.end(), cluster, byClusterName);
    const int position = int(at - results.begin());
    cluster->setSlot(position % kPageSize);
    // The cluster must be in results before it is reported, because childEntryAdded() looks up its
    // position there for the path and the views. Clusters behind it move up by one, but their
    // slots are not touched here; renumber() does that.
    results.insert(at, cluster);
    byName.emplace(cluster->name(), cluster);
    childEntryAdded(REPLIST_SINGLES_LOAD, cluster, cluster, position, ENTRY_LOAD_SINGLE);
    repage();
}

// The cluster itself goes when removeMember() returns true; otherwise results and pages stay as
// they are.
void CRepositorySearchResult::removeMatch(CSinglePatchNode* patch) {
    if (!patch) return;
    CRepositoryPatchCluster* cluster = clusterHolding(patch, true);
    if (!cluster) return;
    const std::string name = cluster->name();
    const int position = positionOf(cluster);
    if (!cluster->removeMember(patch) || position < 0) return;
    // Reported before the erase and the delete, while the position still fits results and the
    // pointer is still valid.
    childEntryRemoved(REPLIST_SINGLES_LOAD, cluster, cluster, position);
    results.erase(results.begin() + position);
    // Picked by pointer, since erasing by key would also drop other clusters of the same name from
    // the index.
    auto range = byName.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == cluster) {
            byName.erase(it);
            break;
        }
    delete cluster;
    repage();
}

// If addChild() refuses the page, it still belongs to this method, which deletes it and leaves the
// page list as it was.
void CRepositorySearchResult::addPage(int index, int count) {
    auto* page = new CRepositoryVirtualBank(index, count, titleTemplate(), this, criteria);
    if (!addChild(page)) {
        delete page;
        return;
    }
    pages.push_back(page);
    page->joinList(REPLIST_LIBRARIES_AND_BANKS, ENTRY_BANK);
}

void CRepositorySearchResult::repage() {
    // One place is kept free: 0 to 127 clusters need 1 page, 128 need 2. The page for the 129th
    // cluster therefore exists when that cluster is reported, and clusterPath() can name it. One
    // page more or less per call is enough, since each call follows a change of one cluster.
    const size_t needed = results.size() / kPageSize + 1;
    const size_t present = pages.size();
    if (needed > present) {
        addPage(int(needed - 1), int(needed));
    } else if (needed < present) {
        CRepositoryVirtualBank* last = pages.back();
        // Views on the page let go of it before it goes.
        for (auto& view : views)
            if (view->attachedNode() == last) view->attach(nullptr);
        // The page leaves the list while it is still a child, because childEntryRemoved() tells
        // pages from clusters by their parent. The delete comes after folder and page list have
        // dropped their pointers.
        last->leaveList(REPLIST_LIBRARIES_AND_BANKS);
        last->close();
        removeChild(last);
        pages.pop_back();
        delete last;
    }
    // Titles carry the page count, so a new count retitles each page, as does a pending search.
    // Clearing searchPending keeps later matches with the same page count from doing it again.
    if (pages.size() == present && !(criteria && criteria->searchPending)) return;
    if (criteria) criteria->searchPending = false;
    const std::string format = titleTemplate();
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i]->setTitleFormat(format);
        pages[i]->setPaging(int(i), int(pages.size()));
        pages[i]->retitle();
        if (pages[i]->getParent()) pages[i]->updateListEntry(REPLIST_LIBRARIES_AND_BANKS, ENTRY_BANK);
    }
}

// Works from the criteria given to the constructor, not from the argument. Without text or
// category no first page is made, but existing pages stay and are retitled.
void CRepositorySearchResult::search(CRepositorySearchInterface*) {
    if (!pages.empty()) {
        // The template of the new criteria at once: a search that changes from text to category
        // with the same results is never repaged, and would keep the old kind of title.
        const std::string format = titleTemplate();
        for (size_t i = 0; i < pages.size(); ++i) {
            pages[i]->setTitleFormat(format);
            pages[i]->setPaging(int(i), int(pages.size()));
            pages[i]->retitle();
            pages[i]->updateListEntry(REPLIST_LIBRARIES_AND_BANKS, ENTRY_BANK);
        }
        return;
    }
    if (criteria && (!criteria->searchText.empty() || criteria->searchCategory > 0)) {
        addPage(0, 1);
        if (!pages.empty()) pages[0]->updateListEntry(REPLIST_LIBRARIES_AND_BANKS, ENTRY_BANK);
    }
}

// Needed after inserts and removals, which shift later clusters without changing their slots.
// Position 130 gets slot 2, and the report refreshes its path and its views.
bool CRepositorySearchResult::renumber() {
    for (size_t i = 0; i < results.size(); ++i) {
        results[i]->setSlot(int(i % kPageSize));
        childEntryChanged(REPLIST_SINGLES_LOAD, results[i], results[i], int(i), ENTRY_LOAD_SINGLE);
    }
    return !results.empty();
}

// Unlike search(), makes the first page even when no criteria are set.
std::string CRepositorySearchResult::firstPagePath() {
    if (pages.empty()) addPage(0, 1);
    return pages.empty() ? std::string() : name_ + "/" + pages[0]->title();
}

void CRepositorySearchResult::close() {
    // Goes from the back, so each reported position is the last one and no other cluster shifts.
    while (!results.empty()) {
        CRepositoryPatchCluster* cluster = results.back();
        childEntryRemoved(REPLIST_SINGLES_LOAD, cluster, cluster, int(results.size() - 1));
        results.pop_back();
        delete cluster;
    }
    byName.clear();
    // Views let go of their pages before the base class closes. Emptying the page list deletes
    // nothing.
    for (auto& view : views)
        view->attach(nullptr);
    pages.clear();
    CRepositoryVirtualFolder::close();
}

CRepositoryNode* CRepositorySearchResult::childByName(const std::string& title) {
    for (CRepositoryVirtualBank* page : pages)
        if (page->title() == title) return page;
    return nullptr;
}

// Turns a path into a flat list position: the component at `depth` is a page title, the next one a
// cluster's display name. An unknown page gives 0, like a path that has already ended.
int CRepositorySearchResult::indexOfPath(int list, const std::vector<std::string>& components, size_t depth) {
    if (depth >= components.size()) return 0;
    auto* page = static_cast<CRepositoryVirtualBank*>(childByName(components[depth]));
    if (!page) return 0;
    if (list == REPLIST_LIBRARIES_AND_BANKS)
        return page->pageNumber() + page->indexOfPath(list, components, depth + 1);
    if (list != REPLIST_SINGLES_LOAD) return 0;
    // Without a match n runs to the end of the page or of results: on page index 1 with 130
    // clusters that is 128 + 2 = 130, one past the last entry.
    const int first = page->pageNumber() * kPageSize;
    int n = 0;
    for (; n < kPageSize && first + n < count(); ++n)
        if (depth + 1 < components.size() &&
            results[size_t(first + n)]->displayName() == components[depth + 1])
            break;
    return first + n;
}

void CRepositorySearchResult::tellViews(CRepositoryNode* entry) {
    auto* cluster = dynamic_cast<CRepositoryPatchCluster*>(entry);
    const int position = cluster ? positionOf(cluster) : -1;
    if (position < 0 || size_t(position / kPageSize) >= pages.size()) return;
    // Only the views of the cluster's own page: its index is a position on that page.
    CRepositoryVirtualBank* page = pages[size_t(position / kPageSize)];
    for (auto& view : views)
        if (view->client && view->attachedNode() == page)
            view->client->patchChanged(cluster->index(), cluster->name().c_str());
}

// Clusters get a path that names their page, pages get the folder's. The path is set before the
// entry is inserted and passed on, so listeners see it complete.
void CRepositorySearchResult::childEntryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                              int offset, int value) {
    if (!validList(list)) return;
    // Pages are children and counted like any; clusters report their position themselves.
    const int flat =
        reporter && reporter->getParent() == this ? entryOffset(list, reporter, entry, offset) : offset;
    if (list == REPLIST_SINGLES_LOAD) {
        if (auto* cluster = dynamic_cast<CRepositoryPatchCluster*>(entry))
            entry->setPath(clusterPath(cluster));
    } else if (reporter) {
        reporter->setPath(name_);
    }
    insertEntry(list, entry, flat, value);
    propagateAdded(list, entry, flat, value);
    if (list == REPLIST_SINGLES_LOAD) tellViews(entry);
}

// The path is worked out anew because the cluster may have moved to another page since it was
// added.
void CRepositorySearchResult::childEntryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                                int offset, int value) {
    if (!validList(list)) return;
    const int flat =
        reporter && reporter->getParent() == this ? entryOffset(list, reporter, entry, offset) : offset;
    if (list == REPLIST_SINGLES_LOAD) {
        if (auto* cluster = dynamic_cast<CRepositoryPatchCluster*>(entry))
            entry->setPath(clusterPath(cluster));
    } else if (reporter) {
        reporter->setPath(name_);
    }
    updateEntry(list, entry, flat);
    propagateChanged(list, entry, flat, value);
    if (list == REPLIST_SINGLES_LOAD) tellViews(entry);
}

// Call this while the entry is still alive, as its pointer is passed on to the listeners.
void CRepositorySearchResult::childEntryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                                int offset) {
    if (!validList(list)) return;
    const int flat =
        reporter && reporter->getParent() == this ? entryOffset(list, reporter, entry, offset) : offset;
    removeEntry(list, flat);
    propagateRemoved(list, entry, flat);
}

// If the node at that position is not a page, the view has no page: isPatchLoaded() is then false
// and copying does nothing.
CRepositoryLocationViewBase* CRepositorySearchResult::makeView(int list, int position,
                                                               CRepositoryBankWatchClient* client) {
    auto* view = new CRepositorySearchResultView(list, position, client, this);
    view->attach(getEntry(list, position).node);
    return view;
}

void CRepositorySearchResultView::attach(CRepositoryNode* node) {
    page = dynamic_cast<CRepositoryVirtualBank*>(node);
}

// Without a client, tellViews() passes this view over.
void CRepositorySearchResultView::detach() {
    page = nullptr;
    client = nullptr;
}

// Place 5 on page index 1 is position 133, so it is loaded once 134 clusters are listed.
bool CRepositorySearchResultView::isPatchLoaded(int n) const {
    if (!page || !result || n < 0 || n >= patchCount()) return false;
    return page->pageNumber() * patchCount() + n < result->memberCount(REPLIST_SINGLES_LOAD);
}

// The new address goes into a copy, not into the stored dump. A negative slot sends the dump with
// the address it already has.
void CRepositorySearchResultView::copyPatchToQueue(int n, int bank, int slot, CMidiQueue* queue) {
    if (!page || !queue || n < 0 || n >= patchCount()) return;
    auto* patch = dynamic_cast<CSinglePatchNode*>(page->childAt(n));
    if (!patch || !patch->holdsDump()) return;
    std::vector<uint8_t> copy(patch->dumpData(), patch->dumpData() + patch->dumpLength());
    if (slot >= 0) readdressDump(copy.data(), uint32_t(copy.size()), bank, slot);
    queue->push(copy.data(), uint32_t(copy.size()), -1, 2);
}

// Each place is reported, used or not: page index 1 of 130 clusters gives names for places 0 and 1
// and empty text for 2 to 127.
void CRepositorySearchResultView::enumerateNames(CRepositoryBankWatchClient* c) {
    if (!c || !page || !result) return;
    for (int n = 0; n < patchCount(); ++n) {
        CRepositoryNode* cluster = result->entryAt(page->pageNumber() * patchCount() + n);
        c->patchChanged(n, cluster ? cluster->name().c_str() : "");
    }
}
