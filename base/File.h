// Owner of a C runtime file descriptor: the destructor closes it. Users open by an already expanded
// path, read or write whole buffers and close; `open` with a mode expands folder macros first.
// The sharing rules of the modes are advisory locks (flock): a file open for reading may be read by
// others, one open in mode 2 or 3 by nobody else who asks.
//
// Every open is of a regular file only and never waits: a FIFO, device or socket fails with errno
// ENODEV, a folder with EISDIR, so that a user's odd file in the place of one of ours is refused
// at once instead of hanging the program. A file opened to be written anew (openForWriting, mode
// 2) is written as a replacement (platform/files/SafeWrite.h): it takes its new content at close,
// whole, and keeps its old one when a write failed or the writer discards it.
#pragma once

#include "platform/files/SafeWrite.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Ardent::IO {

// open(2) of a regular file only, without waiting (platform::files::openRegular): a FIFO, device or
// socket fails with errno ENODEV, a folder with EISDIR.
int openRegular(const std::string& path, int flags);

class File {
public:
    File() = default;
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Binary, read only; others may read. Closes a file that is open first. A file larger than
    // `maxSize` (when not negative) is refused with errno EFBIG before anything is read.
    bool openForReading(const std::string& path, int64_t maxSize = -1);
    // Binary, read-write, written anew: the file (or the regular file its link leads to) takes what
    // was written at close.
    bool openForWriting(const std::string& path);
    // Closes the file; one written anew takes its new content now, unless a write failed. False
    // when that failed (the file keeps its old content; errno and `writeError` say why).
    bool close();
    // Closes a file written anew without replacing it: the file keeps its old content.
    void discard();
    // Mode 1 read only (others may read, not write), 2 written anew as openForWriting, 3 create or
    // append (both read-write and exclusive). Closes an open file first; the path's folder macro is
    // expanded; any other mode fails. Returns (and records in `open`) whether the file is open.
    bool open(const std::string& path, int mode);
    // Bytes read into `buffer`, up to `count`; 0 at the end or on error.
    size_t readCount(void* buffer, size_t count);

    // True only when all `n` bytes were read (or written).
    bool read(void* buffer, size_t n);
    bool write(const void* buffer, size_t n);
    // Size of the open file; -1 when none is open.
    int64_t size() const;

    // What is wrong with a file whose open failed with `error` (errno), for a message naming it:
    // "is a folder", "is not a regular file", "is too large", ... or the system's text
    // (platform/files/SafeWrite.h).
    static std::string describeError(int error);

    // -1 when none: descriptor 0 is a valid descriptor on this system.
    int descriptor = -1;
    // The system's error of the last write that failed (ENOSPC, say); 0 while none has.
    int writeError = 0;
    bool isOpen = false;

private:
    bool beginReplacement(const std::string& path, bool exclusive);
    void dropPlaceholder();

    std::unique_ptr<platform::files::Replacement> replacement_;
    int heldLock_ = -1;        // the replaced file's, while it is written anew
    bool placeholder_ = false; // that file was made empty by the open
};

} // namespace Ardent::IO
