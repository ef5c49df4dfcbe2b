/*
 * Hands the text to the base class and keeps a copy that displayName() returns unaltered, slashes
 * included.
 */
#include "librarian/RepositoryActionNode.h"

CRepositoryActionNode::CRepositoryActionNode(const std::string& text, int32_t entryKind,
                                             CFileFolderNode* folder)
    : CExplorableRepositoryNodeWithMidiQueue(text), text(text), kind(entryKind), target(folder) {
    actionCode_ = entryKind;
}
