#include "base/File.h"

#include "base/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ardent::IO {

int openRegular(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == ENXIO) errno = ENODEV; // a FIFO without a reader, a socket
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
        ::close(fd);
        errno = error;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}


std::string File::describeError(int error) {
    switch (error) {
    case EISDIR:
        return "is a folder";
    case ENODEV:
        return "is not a regular file";
    case EFBIG:
        return "is too large";
    default:
        return std::strerror(error);
    }
}

File::~File() {
    close();
}

bool File::openForReading(const std::string& path, int64_t maxSize) {
    close();
    descriptor = openRegular(path, O_RDONLY);
    isOpen = descriptor >= 0;
    if (isOpen && maxSize >= 0 && size() > maxSize) {
        close();
        errno = EFBIG;
    }
    return isOpen;
}

bool File::openForWriting(const std::string& path) {
    close();
    descriptor = openRegular(path, O_RDWR | O_CREAT | O_TRUNC);
    isOpen = descriptor >= 0;
    return isOpen;
}

bool File::open(const std::string& path, int mode) {
    close();
    int flags = 0;
    int lock = 0;
    switch (mode) {
    case 1:
        flags = O_RDONLY;
        lock = LOCK_SH;
        break;
    case 2:
        flags = O_RDWR | O_CREAT | O_TRUNC;
        lock = LOCK_EX;
        break;
    case 3:
        flags = O_RDWR | O_CREAT | O_APPEND;
        lock = LOCK_EX;
        break;
    default:
        return false;
    }
    std::string expanded;
    if (!expandFolderMacros(expanded, path)) return false;
    // Take the lock before truncating, so a file someone holds is not emptied under them.
    const int fd = openRegular(expanded, flags & ~O_TRUNC);
    if (fd < 0) return false;
    if (::flock(fd, lock | LOCK_NB) != 0 || ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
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
    while (total < count) {
        ssize_t got = ::read(descriptor, p + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<size_t>(got);
    }
    return total;
}

void File::close() {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    isOpen = false;
}

bool File::read(void* buffer, size_t n) {
    if (descriptor < 0) return false;
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
        ssize_t got = ::read(descriptor, p, n);
        if (got < 0 && errno == EINTR) continue;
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
