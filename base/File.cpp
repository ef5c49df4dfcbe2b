#include "base/File.h"

#include "base/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ardent::IO {

File::~File() {
    close();
}

bool File::openForReading(const std::string& path) {
    close();
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    isOpen = descriptor >= 0;
    return isOpen;
}

bool File::openForWriting(const std::string& path) {
    close();
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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
    const int fd = ::open(expanded.c_str(), (flags & ~O_TRUNC) | O_CLOEXEC, 0666);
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
