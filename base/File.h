// Owner of a C runtime file descriptor: the destructor closes it. Users open by an already expanded
// path, read or write whole buffers and close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ardent::IO {

class File {
public:
    File() = default;
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Binary, read only; others may read. Closes a file that is open first.
    bool openForReading(const std::string& path);
    // Binary, read-write, created or truncated.
    bool openForWriting(const std::string& path);
    void close();

    // True only when all `n` bytes were read (or written).
    bool read(void* buffer, size_t n);
    bool write(const void* buffer, size_t n);
    // Size of the open file; -1 when none is open.
    int64_t size() const;

    // -1 when none: descriptor 0 is a valid descriptor on this system.
    int descriptor = -1;
    bool open = false;
};

} // namespace Ardent::IO
