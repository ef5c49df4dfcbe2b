// A small binary file on a C library stream, used by the issue report, the librarian and the remote
// templates. Opening for writing first creates the folders the path names. Every operation on a
// file that is not open answers its "nothing" value (0, false, or true for eof).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

class CFile {
public:
    // Longest path opened; a longer one is refused rather than cut (a cut path names another file).
    static constexpr size_t kMaxPath = 4095;

    CFile() = default;
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // 0 on success, -1 otherwise; a file that is open is closed first.
    virtual int open(const char* path, bool write);
    virtual void close();
    // Bytes in the file; 0 when not open or not seekable.
    virtual int64_t size();
    // Items (bytes) read or written.
    virtual size_t read(void* buffer, size_t n);
    virtual size_t write(const void* buffer, size_t n);
    // origin 0 start, 1 current, 2 end; another origin answers true without moving.
    virtual bool seek(int64_t offset, int origin);
    virtual bool eof();
    virtual bool isOpen() const { return open_; }

private:
    FILE* stream_ = nullptr;
    bool open_ = false;
};
