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
#include "platform/clock/Clock.h"

#include <array>
#include <ctime>
#include <memory>
#include <optional>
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

    // Whether a save that finds its library held by another program hands the write to the
    // plug-in's own thread (true; the caller never waits) or waits for it on the caller's thread
    // (false, the default); either way for at most kLibraryLockWait, then the user is told.
    static void setWaitOffThread(bool offThread);
    // Under the library's lock: the library at `path` as it is now, with `slots` (position, dump;
    // an empty dump clears the slot) and the texts given (title, comment, notice) written over it.
    static bool writeChangesLocked(const std::string& path, const std::string& name,
                                   const std::vector<std::pair<int, std::vector<uint8_t>>>& slots,
                                   const std::optional<std::string> (&texts)[3]);

private:
    // save() once the library's lock is held.
    bool saveLocked();
    // Hands what this node changed to the plug-in's own thread, to be written once the library is
    // free; the node stays modified, so a later save writes it too.
    void handBusyWrite();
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
// missing (platform/files/SafeWrite.h: a link to a regular file is written through, anything else
// refused). On failure, and for a file this user may not write, the file at `path` is untouched.
bool writeFileAtomically(const std::string& path, const uint8_t* bytes, size_t size);

void librarianTrace(const char* what, const std::string& path);

// How long a writer waits for another program (a sync tool, a stuck process) to let go of a library
// before it says the library is in use, and how often it looks.
inline constexpr platform::Nanos kLibraryLockWait = std::chrono::seconds(5);
inline constexpr platform::Nanos kLibraryLockPoll = std::chrono::milliseconds(100);

// Holds the advisory lock that writers of the file at `path` take while they read, merge and
// replace it. The file is replaced by rename, so the lock is taken on the file the path names once
// it is held; without a file there is nothing to lock and held() is false. A lock another program
// holds is waited for at most `wait` (on the clock; none: one look), then busy() is true.
class LibraryFileLock {
public:
    explicit LibraryFileLock(const std::string& path, platform::Nanos wait = kLibraryLockWait);
    ~LibraryFileLock();
    LibraryFileLock(const LibraryFileLock&) = delete;
    LibraryFileLock& operator=(const LibraryFileLock&) = delete;
    bool held() const { return fd_ >= 0; }
    bool busy() const { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
};

// A temporary file of writeFileAtomically (`<name>.orvix-...` beside a ".mid" or ".vrt" file) whose
// writer has ended is removed (looked at, never opened); true when `path` was such a file.
bool removeStaleTemporary(const std::string& path);
