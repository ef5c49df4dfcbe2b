#include "base/File.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ardent::IO {

File::~File() {
    close();
}

bool File::openForReading(const std::string& path) {
    close();
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    open = descriptor >= 0;
    return open;
}

bool File::openForWriting(const std::string& path) {
    close();
    descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    open = descriptor >= 0;
    return open;
}

void File::close() {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    open = false;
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
        if (put <= 0) return false;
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
