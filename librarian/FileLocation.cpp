#include "librarian/FileLocation.h"

#include "librarian/FileBankView.h"
#include "model/PathMacros.h"

std::unique_ptr<CFileLocation> CFileLocation::create(const std::string& name, const std::string& url,
                                                     int kind) {
    static const std::string kScheme = "file://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) return nullptr;
    std::string folder = expandPathMacros(url.substr(kScheme.size()));
    // A macro whose folder could not be had leaves no usable path.
    if (folder.empty() || folder.find('{') == 0) return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<CFileLocation>(new CFileLocation(name, folder, kind));
}

CFileLocation::CFileLocation(const std::string& name, const std::string& folderPath, int kind)
    : CFileFolderNode(name, folderPath), kind(kind) {}

void CFileLocation::close() {
    CFileFolderNode::close();
    // attach(nullptr) rather than detach, which would also clear the client.
    for (auto& view : views)
        view->attach(nullptr);
}

void CFileLocation::tellViews(int list, CRepositoryNode* entry) {
    if (list != REPLIST_SINGLES_LOAD || !entry) return;
    for (auto& view : views) {
        auto* fileView = dynamic_cast<CFileBankView*>(view.get());
        if (!fileView || !fileView->client || !fileView->attached()) continue;
        // A view shows one library, so it is told only about entries whose parent is that library.
        if (static_cast<CRepositoryNode*>(fileView->attached()) != entry->getParent()) continue;
        fileView->client->patchChanged(entry->index(), entry->name().c_str());
    }
}

void CFileLocation::childEntryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                                    int value) {
    if (!validList(list)) return;
    // The offset from the reporter is replaced once, and the same result serves both the own list
    // and the propagation.
    offset = entryOffset(list, reporter, entry, offset);
    insertEntry(list, entry, offset, value);
    propagateAdded(list, entry, offset, value);
    tellViews(list, entry);
}

void CFileLocation::childEntryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                                      int value) {
    if (!validList(list)) return;
    offset = entryOffset(list, reporter, entry, offset);
    updateEntry(list, entry, offset);
    propagateChanged(list, entry, offset, value);
    tellViews(list, entry);
}

void CFileLocation::childEntryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                      int offset) {
    if (!validList(list)) return;
    offset = entryOffset(list, reporter, entry, offset);
    removeEntry(list, offset);
    propagateRemoved(list, entry, offset);
    // The entry is still read here for its parent, index and name, so it must outlive this call.
    tellViews(list, entry);
}

CRepositoryLocationViewBase* CFileLocation::makeView(int list, int position,
                                                     CRepositoryBankWatchClient* client) {
    auto* view = new CFileBankView(list, position, client);
    // If the entry's node is not a library with a queue, attach leaves the view without a node and
    // it reports zero patches.
    view->attach(getEntry(list, position).node);
    return view;
}
