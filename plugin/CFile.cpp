/*
 * Keeps one C stream behind stream_ and open_, which open and close change together and which the
 * other operations test before they touch the stream. They share a single file position, so size
 * and eof look ahead and then put it back.
 */
#include "plugin/CFile.h"

#include "base/File.h"
#include "base/Paths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string>

CFile::~CFile() {
    close();
}

int CFile::open(const char* path, bool write) {
    // Closing comes before the path check, so a refused path still leaves the previous file
    // closed.
    close();
    if (!path || std::strlen(path) > kMaxPath) return -1;
    // Paths kept in the Windows form still name the same file.
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (write) {
        const size_t cut = p.find_last_of('/');
        // "a.txt" has no folder and "/a.txt" has its cut at 0, so neither creates one; "x/y/a.txt"
        // creates "x/y".
        if (cut != std::string::npos && cut > 0) Ardent::createDirectoryPath(p.substr(0, cut));
    }
    // Only a regular file, and never a wait on a FIFO in its place.
    const int fd = Ardent::IO::openRegular(p, write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
    stream_ = fd >= 0 ? ::fdopen(fd, write ? "wb" : "rb") : nullptr;
    // fdopen takes the descriptor over only when it succeeds; otherwise it must be closed here or
    // it leaks.
    if (fd >= 0 && !stream_) ::close(fd);
    open_ = stream_ != nullptr;
    return open_ ? 0 : -1;
}

void CFile::close() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    open_ = false;
}

int64_t CFile::size() {
    if (!open_) return 0;
    const long here = std::ftell(stream_);
    if (here < 0 || std::fseek(stream_, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(stream_);
    std::fseek(stream_, here, SEEK_SET);
    return end < 0 ? 0 : end;
}

size_t CFile::read(void* buffer, size_t n) {
    return open_ && buffer ? std::fread(buffer, 1, n, stream_) : 0;
}

size_t CFile::write(const void* buffer, size_t n) {
    return open_ && buffer ? std::fwrite(buffer, 1, n, stream_) : 0;
}

bool CFile::seek(int64_t offset, int origin) {
    if (!open_) return false;
    int whence;
    switch (origin) {
    case 0:
        whence = SEEK_SET;
        break;
    case 1:
        whence = SEEK_CUR;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        return true;
    }
    return std::fseek(stream_, static_cast<long>(offset), whence) == 0;
}

bool CFile::eof() {
    if (!open_) return true;
    // A C stream reports its end only after a read has failed, so one byte is tried and pushed
    // back.
    const int c = std::fgetc(stream_);
    if (c == EOF) return true;
    std::ungetc(c, stream_);
    return false;
}
