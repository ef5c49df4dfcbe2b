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
    return std::unique_ptr<CFileLocation>(new CFileLocation(name, folder, kind));
}

CFileLocation::CFileLocation(const std::string& name, const std::string& folderPath, int kind)
    : CFileFolderNode(name, folderPath), kind(kind) {}

void CFileLocation::close() {
    CFileFolderNode::close();
    for (auto& view : views)
        view->attach(nullptr);
}

void CFileLocation::tellViews(int list, CRepositoryNode* entry) {
    if (list != REPLIST_SINGLES_LOAD || !entry) return;
    for (auto& view : views) {
        auto* fileView = dynamic_cast<CFileBankView*>(view.get());
        if (!fileView || !fileView->client || !fileView->attached()) continue;
        if (static_cast<CRepositoryNode*>(fileView->attached()) != entry->getParent()) continue;
        fileView->client->reportPatchName(entry->index(), entry->name());
    }
}

void CFileLocation::childEntryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                                    int value) {
    if (!validList(list)) return;
    insertEntry(list, entry, entryOffset(list, reporter, entry, offset), value);
    CFileFolderNode::childEntryAdded(list, reporter, entry, offset, value);
    tellViews(list, entry);
}

void CFileLocation::childEntryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                                      int value) {
    if (!validList(list)) return;
    updateEntry(list, entry, entryOffset(list, reporter, entry, offset));
    CFileFolderNode::childEntryChanged(list, reporter, entry, offset, value);
    tellViews(list, entry);
}

void CFileLocation::childEntryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry,
                                      int offset) {
    if (!validList(list)) return;
    removeEntry(list, entryOffset(list, reporter, entry, offset));
    CFileFolderNode::childEntryRemoved(list, reporter, entry, offset);
    tellViews(list, entry);
}

CRepositoryLocationViewBase* CFileLocation::makeView(int list, int position,
                                                     CRepositoryBankWatchClient* client) {
    auto* view = new CFileBankView(list, position, client);
    view->attach(getEntry(list, position).node);
    return view;
}
