// One patch library file: a bank of 128 patch slots filled from the file's dumps and written back
// when modified.
//
// Several programs may hold the same library, each with its own copy in memory. A save takes the
// file's lock; when the file changed since this node read it (another program's store or import),
// the node reads it again and writes only what it changed itself over what is there now, and its
// other slots show the other program's patches. A save that fails shows the file's content again
// and posts a notice for the user.
#pragma once

#include "librarian/PatchLibraryDecoder.h"
#include "librarian/RepositoryNode.h"

#include <array>
#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>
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

    // The file's identity and state when this node last read or wrote it.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        bool operator==(const Stamp& other) const;
    };
    static bool stampOf(const std::string& path, Stamp* out);

private:
    using SlotImages = std::array<std::vector<uint8_t>, 128>;
    void placePatches();
    // The slots' dumps as this node would write them; empty for an empty slot.
    SlotImages currentSlots();
    void rememberBaseline();
    // Reads the file as it is now and shows its content in every slot this node has not changed.
    // False when the file cannot be used.
    bool adoptFileContent(bool keepOwnChanges);
    bool writeImage();

    std::string path_;
    Stamp stamp_;
    SlotImages baseline_;
    std::string baseTitle_, baseComment_, baseNotice_;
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

// Holds the advisory lock that writers of the file at `path` take while they read, merge and
// replace it. The file is replaced by rename, so the lock is taken on the file the path names once
// it is held; without a file there is nothing to lock and held() is false.
class LibraryFileLock {
public:
    explicit LibraryFileLock(const std::string& path);
    ~LibraryFileLock();
    LibraryFileLock(const LibraryFileLock&) = delete;
    LibraryFileLock& operator=(const LibraryFileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A temporary file of writeFileAtomically (`<name>.orvix-XXXXXX` beside a ".mid" or ".vrt" file)
// whose writer has ended is removed; true when `path` was such a file.
bool removeStaleTemporary(const std::string& path);
