// The issue report: a process-wide, ordered list of binary blocks gathered from all over the
// library and written, on request, into one system profile file (".issue") on the desktop:
//
//   0 "RIFF"   4 u32 sum over the blocks of (8 + data length)   8 the blocks in registration order
//   block: 4-byte id, first character first ('FRHd' as F R H d); u32 data length; the data
//
// The file holds only the registered blocks: no environment, no registry content. The list is not
// locked: blocks are registered and removed when plug-in objects are made and destroyed, and the
// file is written from the user-interface thread.
#pragma once

#include "base/File.h"

#include <cstdint>
#include <string>

namespace Ardent::Issues {

class IssueBlock {
public:
    IssueBlock(int32_t id, std::string name) : id_(id), name_(std::move(name)) {}
    virtual ~IssueBlock() = default;
    IssueBlock(const IssueBlock&) = delete;
    IssueBlock& operator=(const IssueBlock&) = delete;

    // Data length + 8.
    virtual uint32_t size() = 0;
    // Header and data; false when anything could not be written.
    virtual bool write(IO::File& file) = 0;

    // The 8-byte header in one write; true when all 8 bytes were written.
    bool writeHeader(IO::File& file, uint32_t length);
    int32_t getId() const { return id_; }
    const std::string& getName() const { return name_; }

private:
    int32_t id_;
    std::string name_;
};

// Memory written as it is at the moment of writing.
class MemoryBlock : public IssueBlock {
public:
    MemoryBlock(int32_t id, std::string name, const void* address, uint32_t length)
        : IssueBlock(id, std::move(name)), address_(address), length_(length) {}
    uint32_t size() override { return length_ + 8; }
    bool write(IO::File& file) override;

private:
    const void* address_;
    uint32_t length_;
};

// Data produced by a callback when a file first needs it, and kept for later files.
class HandlerBlock : public IssueBlock {
public:
    using Handler = bool (*)(int32_t id, const char* name, void* user, const uint8_t** data,
                             uint32_t* length);

    HandlerBlock(int32_t id, std::string name, Handler handler, void* user)
        : IssueBlock(id, std::move(name)), handler_(handler), user_(user) {}
    uint32_t size() override;
    // False when the callback produced no data.
    bool write(IO::File& file) override;
    void* getUser() const { return user_; }

private:
    bool produce();

    Handler handler_;
    void* user_;
    const uint8_t* data_ = nullptr;
    uint32_t length_ = 0;
};

// Appends a MemoryBlock named "Flightrecorder".
void registerMemoryBlock(int32_t id, const void* address, uint32_t length);
void registerHandlerBlock(int32_t id, const char* name, HandlerBlock::Handler handler, void* user);
// Deletes the first block with the id; nothing when there is none.
void unregisterIssueBlock(int32_t id);
// Deletes the first handler block with the id registered with `user`; nothing when there is none.
void unregisterHandlerBlock(int32_t id, void* user);
// How many blocks are registered, and the id of the n-th (0 past the end).
size_t issueBlockCount();
int32_t issueBlockId(size_t n);

// Writes "RIFF", the total and every block into an open file. A write that fails prints
// "z=<errno>" on standard error and the rest is still written.
void writeIssueBlocks(IO::File& file);
// The file name of a system profile written at `localTime` (seconds since the epoch):
// "{DESKTOP}/Orvix NX System Profile YYYY-MM-DD HH-MM-SS.issue", unexpanded.
std::string issueFileName(int64_t localTime);
// Writes the system profile onto the desktop, whole (platform/files/SafeWrite.h); its path, or empty
// when nothing was written: then `attempted` (when given) names the file meant (unexpanded when the
// desktop cannot be found) and `error` (when given) says why, as errno (ENOENT without a desktop).
std::string writeIssueFile(std::string* attempted = nullptr, int* error = nullptr);

} // namespace Ardent::Issues
