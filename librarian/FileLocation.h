// The root of one configured folder of patch library files.
#pragma once

#include "librarian/FileFolderNode.h"
#include "librarian/RepositoryLocation.h"

#include <memory>
#include <string>

class CFileLocation : public CFileFolderNode, public CRepositoryLocationBase {
public:
    static constexpr int kKindPatchLibraries = 4;
    static constexpr int kKindRemoteTemplates = 2;

    // Null when the URL is not a "file://" URL or names no folder.
    static std::unique_ptr<CFileLocation> create(const std::string& name, const std::string& url, int kind);
    ~CFileLocation() override = default;

    int locationKind() const { return kind; }

    // Open views keep their client but let go of the closed nodes until they are attached again.
    void close() override;

    void childEntryAdded(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                         int value) override;
    void childEntryChanged(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset,
                           int value) override;
    void childEntryRemoved(int list, CRepositoryNode* reporter, CRepositoryNode* entry, int offset) override;

    CRepositoryLocationViewBase* makeView(int list, int position,
                                          CRepositoryBankWatchClient* client) override;

private:
    CFileLocation(const std::string& name, const std::string& folderPath, int kind);
    void tellViews(int list, CRepositoryNode* entry);

    int kind;
};
