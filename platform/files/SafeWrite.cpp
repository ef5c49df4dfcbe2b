/*
 * Writes files so that a reader finds the old content or the new, and cleans up after writers that
 * died. A Replacement resolves links to the real target, creates a marked temporary beside it,
 * takes the bytes, then syncs and renames or links it into place; its destructor removes whatever
 * was not committed. Failures travel as false or -1 with errno, so cleanup steps save errno and
 * put it back. The sweep reads the names that createTemporary makes, so the two must agree on the
 * mark, the process number and the six closing characters.
 */
#include "platform/files/SafeWrite.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

// Shared by the code that names temporaries and the code that sweeps them; after a change,
// temporaries already on disk would no longer be recognised.
constexpr const char* kMark = ".orvix-";
constexpr int kMaxLinks = 40; // as the system's own path walk allows

// "a" gives ".", "/a" gives "/", and "/x/a" gives "/x".
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Accepts the same 62 characters createTemporary draws from, digits included, and does not depend
// on the locale.
bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "<path>.orvix-<pid>-XXXXXX", made exclusively, never through a link, never waiting.
int createTemporary(const std::string& path, std::string* name) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Keeps two calls of one process apart even when the clock reads the same for both.
    static std::atomic<uint64_t> counter{0};
    const std::string stem = path + kMark + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = (uint64_t(::getpid()) << 32) ^ uint64_t(now.tv_nsec) ^
                     uint64_t(now.tv_sec) * 0x9E3779B97F4A7C15ull ^
                     (counter.fetch_add(1) + 1) * 0xBF58476D1CE4E5B9ull;
        std::string suffix(6, 'A');
        for (char& c : suffix) {
            x ^= x >> 31;
            x *= 0x94D049BB133111EBull;
            c = kLetters[x % 62];
        }
        *name = stem + suffix;
        const int fd =
            ::open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        // Only a name already taken is worth another try; a missing folder or a refused permission
        // would fail the same way again.
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

// O_NONBLOCK keeps the open from waiting on a FIFO. The type is then checked on the descriptor,
// not on the path, so the file checked is the file opened, and the flag is taken off again for the
// caller.
int openRegular(const std::string& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == ENXIO) errno = ENODEV; // a FIFO without a reader, a socket
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Chosen before the close, which may overwrite errno.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string describeError(int error) {
    switch (error) {
    case EISDIR:
        return "is a folder";
    case ENODEV:
    case ENXIO:
        return "is not a regular file";
    case EFBIG:
        return "is too large";
    case EWOULDBLOCK:
        return "is in use by another program";
    default:
        // An error of 0 would read as success, so it is worded as an I/O error.
        return std::strerror(error ? error : EIO);
    }
}

std::string reasonText(int error) {
    const std::string described = describeError(error);
    // The descriptions above begin with "is ", so "is a folder" becomes "it is a folder"; the
    // system's text passes unchanged.
    return described.compare(0, 3, "is ") == 0 ? "it " + described : described;
}

bool writeTarget(const std::string& path, std::string* target) {
    std::string at = path;
    // Hops 0 to 40 make 41 looks, enough to follow 40 links and still see what the last one leads
    // to.
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            // A missing file is a valid answer: a new file goes there, also at the end of a
            // dangling link.
            if (errno != ENOENT) return false;
            *target = at;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            *target = at;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), link, sizeof link - 1);
        if (n < 0) return false;
        const std::string to(link, size_t(n));
        // A relative link counts from its own folder: "../c" read at "/a/b/link" becomes
        // "/a/b/../c".
        at = !to.empty() && to[0] == '/' ? to : folderOf(at) + "/" + to;
    }
    errno = ELOOP;
    return false;
}

int openForAppend(const std::string& path, mode_t mode) {
    std::string target;
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (!writeTarget(path, &target)) return -1;
    // The links are already resolved, so O_NOFOLLOW makes the open fail if a link has taken the
    // target's place since.
    return openRegular(target, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, mode);
}

Replacement::~Replacement() {
    abandon();
}

bool Replacement::begin(const std::string& path, bool makeFolder) {
    // Drops an unfinished replacement first, so one object can be used again.
    abandon();
    // An empty path would put the temporary into the current folder.
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!writeTarget(path, &target_)) return false;
    struct stat st {};
    // Remembered for finish(), which keeps the old permissions only when there was a file to
    // replace.
    replacing_ = ::lstat(target_.c_str(), &st) == 0;
    if (replacing_ && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        return false;
    }
    // A file that could not be opened for writing is not replaced by a rename either.
    if (replacing_ &&
        ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(target_.c_str(), W_OK) != 0)) {
        errno = EACCES;
        return false;
    }
    mode_ = replacing_ ? st.st_mode & 07777 : 0;
    // Never a folder made where a link leads: a link to an unplugged drive stays a failure.
    if (!replacing_ && makeFolder && target_ == path) {
        std::error_code ec;
        std::filesystem::create_directories(folderOf(target_), ec);
    }
    // Made in the target's own folder, because rename and link work only within one file system.
    fd_ = createTemporary(target_, &temporary_);
    if (fd_ < 0) {
        // The name last tried may belong to another writer's file; left here, abandon() would
        // delete that file.
        temporary_.clear();
        return false;
    }
    return true;
}

bool Replacement::write(const void* bytes, size_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    const auto* p = static_cast<const char*>(bytes);
    // A write may take only part of the bytes, so the loop goes on from where it stopped. A size
    // of 0 succeeds without a call.
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool Replacement::commit() {
    return finish(true);
}

bool Replacement::commitNew() {
    return finish(false);
}

bool Replacement::finish(bool replace) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    errno = 0;
    // The data must reach the disk before the name changes, or a crash could leave the file's name
    // on incomplete content.
    bool ok = ::fdatasync(fd_) == 0;
    if (ok) {
        struct stat st {};
        // A replaced file keeps its permissions; a new one is never writable by other accounts.
        if (replacing_)
            ::fchmod(fd_, mode_);
        else if (::fstat(fd_, &st) == 0 && (st.st_mode & S_IWOTH))
            ::fchmod(fd_, st.st_mode & 07777 & ~S_IWOTH);
        // A new file is linked into place: one that appeared meanwhile is never replaced.
        ok = replace ? ::rename(temporary_.c_str(), target_.c_str()) == 0
                     : ::link(temporary_.c_str(), target_.c_str()) == 0 && ::unlink(temporary_.c_str()) == 0;
    }
    if (ok) {
        // After the rename or link nothing is left to remove, and fd_ is cleared before the close
        // so that the destructor cannot close the descriptor a second time.
        temporary_.clear();
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    // errno was zeroed above, so a failure that set none is reported as ENOSPC.
    const int error = errno ? errno : ENOSPC;
    abandon();
    errno = error;
    return false;
}

// May be called repeatedly or with nothing begun. errno is kept because the destructor runs after
// replaceFile or createFile has failed, and their caller still needs the reason.
void Replacement::abandon() {
    const int error = errno;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    errno = error;
}

bool replaceFile(const std::string& path, const void* bytes, size_t size, bool makeFolder) {
    Replacement replacement;
    return replacement.begin(path, makeFolder) && replacement.write(bytes, size) && replacement.commit();
}

bool createFile(const std::string& path, const void* bytes, size_t size, bool makeFolder) {
    Replacement replacement;
    return replacement.begin(path, makeFolder) && replacement.write(bytes, size) && replacement.commitNew();
}

bool processEnded(pid_t pid) {
    // For kill, 0 and negative numbers mean process groups, not one process.
    if (pid <= 0) return false;
    // Signal 0 only asks whether the process exists. Another error, such as EPERM for another
    // user's process, means that it does.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // A process killed but not yet reaped by its parent still answers: its state says it ended.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // Without a readable state the process counts as running, so its temporary stays.
    if (fd < 0) return false;
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return false;
    stat[n] = 0;
    // The program's name stands in brackets and may itself contain spaces or brackets, so the
    // state letter is found after the last one: "12 (a) b) Z" gives Z.
    const char* end = std::strrchr(stat, ')');
    return end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

bool isEndedTemporary(const std::string& name) {
    // The last mark counts, since the file's own name may contain one too. A mark at position 0
    // leaves no file name before it.
    const size_t mark = name.rfind(kMark);
    if (mark == std::string::npos || mark == 0) return false;
    const std::string tail = name.substr(mark + std::strlen(kMark));
    const auto letters = [](const std::string& s) {
        if (s.size() != 6) return false;
        for (char c : s)
            if (!isLetter(c)) return false;
        return true;
    };
    if (letters(tail)) return true; // written before temporaries carried their writer's number
    const size_t dash = tail.find('-');
    // For "song.orvix-4711-aB3xY9" the dash is at 4 and the number is 4711. At most nine digits
    // are taken, so the largest, 999999999, fits a pid_t.
    if (dash == std::string::npos || dash == 0 || dash > 9 || !letters(tail.substr(dash + 1))) return false;
    pid_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (tail[i] < '0' || tail[i] > '9') return false;
        pid = pid * 10 + (tail[i] - '0');
    }
    return processEnded(pid);
}

int sweepTemporaries(const std::string& folder, bool (*accept)(const std::string& name)) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return 0;
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The checks on the name alone come first, so only names that carry the mark and pass
        // accept lead to a process lookup.
        if (name.find(kMark) == std::string::npos || (accept && !accept(name)) || !isEndedTemporary(name))
            continue;
        struct stat st {};
        // Looked at, never opened: a FIFO or a link of that name is the user's and stays.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // Removed relative to the open folder, so the entry looked at and the one removed are in
        // the same folder even if its path changes meanwhile.
        if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

} // namespace platform::files
