// A folder of patch library files, scanned into folder and library nodes.
#pragma once

#include "librarian/RepositoryNode.h"

#include <set>
#include <string>
#include <utility>

class CFileNode;

class CFileFolderNode : public CExplorableRepositoryNode {
public:
    CFileFolderNode(const std::string& name, const std::string& folderPath);
    ~CFileFolderNode() override = default;

    // Nonzero when the folder has children after the scan.
    int explore() override;
    virtual CFileNode* findFileNode(const std::string& filePath);
    virtual CFileFolderNode* findFolder(const std::string& folderPath);
    virtual std::string folderPath() const { return folderPath_; }

protected:
    using FolderId = std::pair<unsigned long, unsigned long>;
    // `visiting` holds the folders on the way down, so that a link back up is not followed.
    int scan(std::set<FolderId>& visiting);

    std::string folderPath_;
};
