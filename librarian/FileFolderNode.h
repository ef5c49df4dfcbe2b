// A folder of patch library files (".mid") and remote template files (".vrt"), scanned into folder,
// library and template nodes. In a remote template location every folder also carries the action
// entry " Save as new Template..", and its triggered action makes a new template file.
#pragma once

#include "librarian/RepositoryNode.h"
#include "model/TriggeredAction.h"

#include <set>
#include <string>
#include <utility>

class CFileNode;
class CMidiMemoryQueue;
class CRemoteSetFile;

class CFileFolderNode : public CExplorableRepositoryNode, public CTriggeredAction {
public:
    // The triggered action that saves a new template file; object: the CMidiMemoryQueue of records.
    static constexpr int kActionSaveNewTemplates = 10;

    CFileFolderNode(const std::string& name, const std::string& folderPath);
    ~CFileFolderNode() override = default;

    // Nonzero when the folder has children after the scan.
    int explore() override;
    virtual CFileNode* findFileNode(const std::string& filePath);
    virtual CFileFolderNode* findFolder(const std::string& folderPath);
    virtual std::string folderPath() const { return folderPath_; }

    // kActionSaveNewTemplates: saveNewTemplates of the queue in `object`; other codes do nothing.
    void trigger(int code, int flag, int argument, void* object) override;
    // For every 28-byte template record of the queue, a new ".vrt" child named after the template
    // that holds every record of the queue, marked modified so that the next save writes it. The
    // name is the template's, "<name>.vrt", then "<name> #1.vrt", "<name> #2.vrt", ... while a
    // child or a file on disk has it. The first file made; null when none.
    CRemoteSetFile* saveNewTemplates(CMidiMemoryQueue& records);

protected:
    using FolderId = std::pair<unsigned long, unsigned long>;
    // `visiting` holds the folders on the way down, so that a link back up is not followed.
    int scan(std::set<FolderId>& visiting);
    // Adds the read file as a child; false (and the node deleted) when it has no content.
    bool addExplored(CRepositoryNode* file);
    // In a remote template location, the folder's " Save as new Template.." entry.
    void addTemplateAction();

    std::string folderPath_;
};
