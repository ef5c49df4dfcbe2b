// The one way every writer of the programs and the plug-in writes a file: libraries, backups, logs,
// caches, registry keys, kept notices.
//
// A file is replaced, never rewritten in place: its new content goes into a temporary beside it,
// "<name>.orvix-<pid>-<six letters>", created exclusively, without following a link and without
// waiting; it is synced and renamed over the file, so that a crash leaves the old file or the new
// one, whole. The temporary of a writer that was killed stays behind until a sweep takes it: its
// name says which process wrote it, and only a temporary whose process is gone is removed.
//
// The file named may be a symbolic link to a regular file (a library kept in a synced folder): the
// link is followed and the file it leads to is replaced in its own folder, the link left as it is.
// Anything else in the file's place is the user's and is refused, left as it is: a folder
// (EISDIR), a FIFO, socket or device (ENODEV), a link loop (ELOOP), a link whose folder is missing
// (ENOENT). Logs are appended to the same way: the link resolved, then opened without following a
// link or waiting, regular files only.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace platform::files {

// open(2) of a regular file only, without waiting: a FIFO, device or socket fails with errno ENODEV,
// a folder with EISDIR. The descriptor is close-on-exec and blocking again; a file it creates gets
// `mode` less the umask.
int openRegular(const std::string& path, int flags, mode_t mode = 0666);

// What is wrong with a file whose open or write failed with `error` (errno), to follow the file's
// name in a message: "is a folder", "is not a regular file", "is too large", "is in use by another
// program", else the system's text.
std::string describeError(int error);
// The same as a reason of its own, after the file's name and a colon or in brackets: "it is not a
// regular file", ..., else the system's text.
std::string reasonText(int error);

// Where a write of `path` lands: `path` itself, or the file its symbolic links lead to (a relative
// link read from the link's folder). False with errno ELOOP for a loop or more than 40 links; the
// target need not exist.
bool writeTarget(const std::string& path, std::string* target);

// Opens `path` (its link resolved) for appending, created with `mode` less the umask when missing;
// -1 with errno otherwise, and for anything but a regular file.
int openForAppend(const std::string& path, mode_t mode);

// A file's replacement under way: begin, write, commit. Destroyed uncommitted, its temporary goes.
class Replacement {
public:
    Replacement() = default;
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Resolves `path`, refuses anything but a regular file (or nothing) there, and a regular file
    // this user may not write (EACCES), and creates the temporary; with `makeFolder` the folder of a
    // path that is no link is made when missing. False with errno.
    bool begin(const std::string& path, bool makeFolder = true);
    int descriptor() const { return fd_; }
    // All `size` bytes or false with errno (ENOSPC for a write of nothing).
    bool write(const void* bytes, size_t size);
    // Syncs the temporary, gives it the replaced file's permissions (a new file's: `mode` of begin's
    // open less the umask, never writable by others) and renames it over the file. False with errno;
    // the temporary is then gone and the file as it was.
    bool commit();
    // As commit, but only where nothing is at the file's place yet: EEXIST otherwise, and that
    // stays as it is.
    bool commitNew();
    // Removes the temporary; the file stays as it was.
    void abandon();
    // The file being replaced: the path given, or where its links lead.
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }

private:
    bool finish(bool replace);

    std::string target_, temporary_;
    int fd_ = -1;
    bool replacing_ = false;
    mode_t mode_ = 0;
};

// begin, write and commit in one: `path` holds `bytes` afterwards, or false with errno and the file
// as it was.
bool replaceFile(const std::string& path, const void* bytes, size_t size, bool makeFolder = true);

// The file `path` made with `bytes`, whole, unless something is there already (false with EEXIST,
// and that is left as it is).
bool createFile(const std::string& path, const void* bytes, size_t size, bool makeFolder = true);

// Whether the process `pid` has ended: no such process on this machine, or one killed that its
// parent has not yet reaped.
bool processEnded(pid_t pid);
// Whether `name` (a file name) is a Replacement's temporary whose writer has ended; an older
// temporary without a process number ("<name>.orvix-<six letters>") counts as ended.
bool isEndedTemporary(const std::string& name);
// Removes from `folder` the temporaries of writers that ended whose names `accept` (when given)
// takes: regular files only, looked at without opening them. The number removed.
int sweepTemporaries(const std::string& folder, bool (*accept)(const std::string& name) = nullptr);

} // namespace platform::files
