// One patch library file: a bank of 128 patch slots filled from the file's dumps and written back
// when modified.
#pragma once

#include "librarian/PatchLibraryDecoder.h"
#include "librarian/RepositoryNode.h"

#include <memory>
#include <string>
#include <vector>

class CFileNode : public CExplorableRepositoryNodeWithMidiQueue {
public:
    static constexpr size_t kMaxFileSize = 1048575;

    CFileNode(const std::string& name, const std::string& filePath);
    ~CFileNode() override;

    void markModified() override { modified = true; }
    // False when nothing was written: not modified, or the file could not be written (the node then
    // stays modified and the file on disk as it was).
    bool save() override;
    // The file size when the library was read; 0 when it cannot be used.
    int explore() override;
    std::string getTitle() const override { return title; }
    std::string getComment() const override { return comment; }
    std::string getNotice() const override { return notice; }
    void setTitle(const std::string& text) override;
    void setComment(const std::string& text) override;
    void setNotice(const std::string& text) override;
    virtual std::string filePath() const { return path_; }

    bool push(const uint8_t* data, uint32_t length, int time, int tag) override {
        return storeDump(data, length, time, tag);
    }
    bool storeDump(const uint8_t* data, uint32_t length, int time, int tag);

    const CPatchLibraryDecoderBase* decoder() const { return decoder_.get(); }

private:
    void placePatches();
    bool writeImage();

    std::string path_;
    std::unique_ptr<CPatchLibraryDecoderBase> decoder_;
    std::vector<uint8_t> image;
    std::vector<LibraryEntry> entries;
    std::string title, comment, notice;
};

// Writes the empty library at `path` unless something already exists there (an unreadable file is
// left alone). True when the file exists afterwards.
bool ensurePatchLibraryFile(const std::string& path);
// The default library "My Patches.mid" below the user's documents; false when that folder cannot be had.
bool ensureDefaultPatchLibrary();

// Replaces `path` with `bytes` through a temporary file in the same folder, creating the folder when
// missing. On failure, and for a file this user may not write, the file at `path` is untouched.
bool writeFileAtomically(const std::string& path, const uint8_t* bytes, size_t size);

void librarianTrace(const char* what, const std::string& path);
