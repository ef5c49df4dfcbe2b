/*
 * Wraps a POSIX descriptor for reading and writing whole buffers, with two kinds of open behind
 * one close(). Plain opens own their descriptor; opens for writing anew borrow that of
 * replacement_, which close() commits or discard() abandons. Each open begins with close(), so a
 * pending replacement is settled before the next file. A failed write leaves its errno in
 * writeError, which decides whether close() commits.
 */
#include "base/File.h"

#include "base/Paths.h"
#include "platform/files/SafeWrite.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ardent::IO {

int openRegular(const std::string& path, int flags) {
    return platform::files::openRegular(path, flags);
}

std::string File::describeError(int error) {
    return platform::files::describeError(error);
}

File::~File() {
    // A file written anew and neither closed nor discarded is committed here, so a writer that
    // gives up half way must call discard() itself.
    close();
}

bool File::openForReading(const std::string& path, int64_t maxSize) {
    close();
    descriptor = openRegular(path, O_RDONLY);
    isOpen = descriptor >= 0;
    if (isOpen && maxSize >= 0 && size() > maxSize) {
        close();
        // Set after close(), whose system calls may change errno.
        errno = EFBIG;
    }
    return isOpen;
}

bool File::beginReplacement(const std::string& path, bool exclusive) {
    auto replacement = std::make_unique<platform::files::Replacement>();
    if (!replacement->begin(path, false)) return false;
    if (exclusive) {
        // Nobody else who asks holds the file while it is written anew. A file still to be made is
        // made empty now, as an open for writing always made it, so that others see it held.
        struct stat st {};
        // Asked before the open below, whose O_CREAT would make the file exist either way.
        placeholder_ = ::lstat(replacement->target().c_str(), &st) != 0;
        const int fd = openRegular(replacement->target(), O_RDONLY | O_CREAT | O_NOFOLLOW);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            errno = EWOULDBLOCK;
            return false;
        }
        heldLock_ = fd;
    }
    descriptor = replacement->descriptor();
    replacement_ = std::move(replacement);
    writeError = 0;
    isOpen = true;
    return true;
}

bool File::openForWriting(const std::string& path) {
    close();
    return beginReplacement(path, false);
}

bool File::open(const std::string& path, int mode) {
    close();
    if (mode < 1 || mode > 3) return false;
    std::string expanded;
    if (!expandFolderMacros(expanded, path)) return false;
    if (mode == 2) return beginReplacement(expanded, true);
    const int fd =
        mode == 1 ? openRegular(expanded, O_RDONLY) : platform::files::openForAppend(expanded, 0666);
    if (fd < 0) return false;
    if (::flock(fd, (mode == 1 ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        ::close(fd);
        errno = EWOULDBLOCK;
        return false;
    }
    descriptor = fd;
    isOpen = true;
    return true;
}

size_t File::readCount(void* buffer, size_t count) {
    if (descriptor < 0 || !buffer) return 0;
    auto* p = static_cast<char*>(buffer);
    size_t total = 0;
    // One read may bring fewer bytes than asked: with count 10 and reads of 6 and 0 the result is
    // 6.
    while (total < count) {
        ssize_t got = ::read(descriptor, p + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<size_t>(got);
    }
    return total;
}

bool File::close() {
    if (replacement_ && writeError) {
        // discard() clears replacement_ and calls close() again, which then takes the plain path;
        // errno is set afterwards because those calls may change it.
        discard();
        errno = writeError;
        return false;
    }
    bool ok = true;
    if (replacement_) {
        // The replacement owns the descriptor.
        if (!replacement_->commit()) {
            writeError = errno;
            dropPlaceholder();
            ok = false;
        }
        replacement_.reset();
    } else if (descriptor >= 0) {
        ::close(descriptor);
    }
    // Closing drops the flock, so it waits until the commit or its clean-up is over.
    if (heldLock_ >= 0) ::close(heldLock_);
    heldLock_ = -1;
    placeholder_ = false;
    descriptor = -1;
    isOpen = false;
    if (!ok) errno = writeError;
    return ok;
}

void File::dropPlaceholder() {
    // The empty file made at the open goes again, unless someone replaced it meanwhile.
    struct stat held {
    }, named{};
    // The same inode and device mean that the name still leads to the locked file; a size above
    // zero means that somebody wrote into it, and it stays.
    if (placeholder_ && replacement_ && heldLock_ >= 0 && ::fstat(heldLock_, &held) == 0 &&
        ::lstat(replacement_->target().c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev && named.st_size == 0)
        ::unlink(replacement_->target().c_str());
    placeholder_ = false;
}

void File::discard() {
    if (replacement_) {
        dropPlaceholder();
        replacement_->abandon(); // closes the descriptor
        replacement_.reset();
        // close() below would otherwise close the number a second time, perhaps after another
        // thread was given it.
        descriptor = -1;
    }
    close();
}

bool File::read(void* buffer, size_t n) {
    if (descriptor < 0) return false;
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
        ssize_t got = ::read(descriptor, p, n);
        if (got < 0 && errno == EINTR) continue;
        // Reaching the end before n bytes is a failure here, unlike in readCount(); the buffer may
        // then be partly filled.
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool File::write(const void* buffer, size_t n) {
    if (descriptor < 0) return false;
    const auto* p = static_cast<const char*>(buffer);
    while (n > 0) {
        ssize_t put = ::write(descriptor, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that returns 0 sets no errno, so ENOSPC is recorded to keep close() from
            // committing short content.
            writeError = put < 0 ? errno : ENOSPC;
            return false;
        }
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

int64_t File::size() const {
    struct stat st;
    if (descriptor < 0 || fstat(descriptor, &st) != 0) return -1;
    return st.st_size;
}

} // namespace Ardent::IO
