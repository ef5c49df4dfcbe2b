// Files made on disk from a fuzz input, for targets whose subject is what a reader finds there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace fuzzing {

// Never through a link or into a FIFO an earlier record made under the same name.
inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return;
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put <= 0) break;
        data += put;
        size -= size_t(put);
    }
    ::close(fd);
}

// A file of `length` bytes that occupies none past its own: what a reader must refuse by its size.
inline void sparseFile(const std::string& path, const uint8_t* data, size_t size, off_t length) {
    writeFile(path, data, size);
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    if (::ftruncate(fd, length) != 0) {
        // Too large for this file system: the file keeps its bytes.
    }
    ::close(fd);
}

// One record of a folder made from the input: [kind] [name length (low 5 bits)] [name]
// [content length, 2 bytes little-endian] [content]. The name is one entry's: no '/' or NUL, never
// "." or "..".
struct FileRecord {
    uint8_t kind = 0;
    std::string name;
    const uint8_t* content = nullptr;
    size_t length = 0;
};

// The record at `at`, which moves past it; false once the input has no whole record left.
inline bool nextFileRecord(const uint8_t* data, size_t size, size_t& at, FileRecord& record) {
    if (at + 2 > size) return false;
    record.kind = data[at++];
    const size_t n = data[at++] & 0x1F;
    if (at + n > size) return false;
    record.name.assign(reinterpret_cast<const char*>(data + at), n);
    at += n;
    for (char& c : record.name)
        if (c == '/' || c == '\0') c = '_';
    if (record.name.empty() || record.name == "." || record.name == "..") record.name = "f";
    record.length = 0;
    if (at + 2 <= size) {
        record.length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
    }
    if (record.length > size - at) record.length = size - at;
    record.content = data + at;
    at += record.length;
    return true;
}

} // namespace fuzzing
