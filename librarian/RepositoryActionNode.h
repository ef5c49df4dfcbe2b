// The entry " Save as new Template.." that every folder of a remote template location carries in
// REPLIST_REMOTE_TEMPLATE_TARGETS (value 15). Choosing it makes the folder create a new ".vrt" file
// from the selected template: the node leads to its folder's triggered action. Its own MIDI input
// takes nothing, and it has no content to explore.
#pragma once

#include "librarian/RepositoryNode.h"

#include <string>

class CFileFolderNode;

class CRepositoryActionNode : public CExplorableRepositoryNodeWithMidiQueue {
public:
    static constexpr const char* kSaveAsNewTemplate = " Save as new Template..";

    // folder: the folder that made the node; not owned, and it outlives the node (its child).
    CRepositoryActionNode(const std::string& text, int32_t entryKind, CFileFolderNode* folder);
    ~CRepositoryActionNode() override = default;

    std::string displayName() const override { return text; }
    int explore() override { return 0; }
    bool push(const uint8_t*, uint32_t, int, int) override { return false; }

    int32_t entryKind() const { return kind; }
    CFileFolderNode* folder() const { return target; }

private:
    std::string text;
    int32_t kind;
    CFileFolderNode* target;
};
