// The "Search Results" location. Every patch that matches the repository's search reports itself
// (list 5); identical patches are shown as one cluster, the clusters are ordered by name
// (byte-wise) and split into pages of 128 that appear as banks in REPLIST_LIBRARIES_AND_BANKS,
// while the clusters are its REPLIST_SINGLES_LOAD entries. There is always at least one page; a
// page is added once the clusters fill the last one completely.
#pragma once

#include "librarian/RepositoryLocation.h"
#include "librarian/VirtualNodes.h"

#include <map>
#include <string>
#include <vector>

class CRepositorySearchResult : public CRepositoryVirtualFolder,
                                public CRepositoryLocationBase,
                                public CRepositoryListHolder {
public:
    static constexpr int kPageSize = CRepositoryVirtualBank::kPageSize;

    // `criteria`: the repository's search interface, list sink and owner of the pages.
    CRepositorySearchResult(const std::string& name, CRepositorySearchInterface* criteria);
    ~CRepositorySearchResult() override;

    void addMatch(CSinglePatchNode* patch);
    void removeMatch(CSinglePatchNode* patch);
    // New criteria: pages are renumbered and retitled, or the first page is made.
    void search(CRepositorySearchInterface* criteria) override;
    // Every cluster is reported changed at its position; false when there is none.
    bool renumber();
    // "Search Results/<title of the first page>", making that page when there is none.
    std::string firstPagePath();

    void close() override;
    // The page whose title is the text.
    CRepositoryNode* childByName(const std::string& title) override;
    int indexOfPath(int list, const std::vector<std::string>& components, size_t depth) override;
    void childEntryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                         int value) override;
    void childEntryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                           int value) override;
    void childEntryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset) override;
    CRepositoryLocationViewBase* makeView(int list, int position,
                                          CRepositoryBankWatchClient* client) override;

    // CRepositoryListHolder
    int count() const override { return int(results.size()); }
    CRepositoryNode* entryAt(int position) override;
    std::string clusterPath(const CRepositoryPatchCluster* cluster) override;

    const std::vector<CRepositoryPatchCluster*>& clusters() const { return results; }
    const std::vector<CRepositoryVirtualBank*>& pageList() const { return pages; }
    // The title template for the current criteria.
    std::string titleTemplate() const;

private:
    int positionOf(const CRepositoryPatchCluster* cluster) const;
    CRepositoryPatchCluster* clusterHolding(CSinglePatchNode* patch, bool anywhere);
    void addPage(int index, int count);
    void repage();
    void tellViews(CRepositoryNode* entry);

    CRepositorySearchInterface* criteria;
    std::multimap<std::string, CRepositoryPatchCluster*> byName;
    std::vector<CRepositoryPatchCluster*> results;
    std::vector<CRepositoryVirtualBank*> pages;
};

// The bank view of one page of the search results: read-only, 128 positions.
class CRepositorySearchResultView : public CRepositoryLocationViewBase {
public:
    CRepositorySearchResultView(int list, int position, CRepositoryBankWatchClient* client,
                                CRepositorySearchResult* result)
        : CRepositoryLocationViewBase(list, position, client), result(result) {}

    void attach(CRepositoryNode* node) override;
    void detach() override;
    int patchCount() const override { return CRepositorySearchResult::kPageSize; }
    bool isPatchLoaded(int n) const override;
    void copyPatchToQueue(int n, int bank, int slot, CMidiQueue* queue) override;
    void storePatch(int, const uint8_t*, uint32_t) override {}
    void enumerateNames(CRepositoryBankWatchClient* client) override;
    int viewKind() const override { return KindSearch; }
    CRepositoryNode* attachedNode() const override { return page; }

private:
    CRepositorySearchResult* result;
    CRepositoryVirtualBank* page = nullptr;
};
