#include "plugin/IssueBlocks.h"

#include "base/Paths.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace Ardent::Issues {

namespace {

// A failed write is reported and the file goes on with the next piece.
bool writeOrReport(IO::File& file, const void* data, size_t n) {
    if (file.write(data, n)) return true;
    std::fprintf(stderr, "z=%d\n", errno);
    return false;
}

void putLittle32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Made on first use and kept to the very end of the process: plug-in objects that a host destroys
// late in its exit still find it, and blocks of objects never destroyed stay reachable.
std::list<IssueBlock*>& blocks() {
    static auto* list = new std::list<IssueBlock*>;
    return *list;
}

// Plug-in objects are made on any host thread while a report may be written on another.
std::recursive_mutex& blocksMutex() {
    static std::recursive_mutex m;
    return m;
}

} // namespace

bool IssueBlock::writeHeader(IO::File& file, uint32_t length) {
    uint8_t header[8];
    const uint32_t id = static_cast<uint32_t>(id_);
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    putLittle32(header + 4, length);
    return writeOrReport(file, header, sizeof header);
}

bool MemoryBlock::write(IO::File& file) {
    const bool header = writeHeader(file, length_);
    const bool data = length_ == 0 || writeOrReport(file, address_, length_);
    return header && data;
}

bool HandlerBlock::produce() {
    if (data_) return true;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!handler_ || !handler_(getId(), getName().c_str(), user_, &data, &length) || !data) return false;
    data_ = data;
    length_ = length;
    return true;
}

uint32_t HandlerBlock::size() {
    produce();
    return length_ + 8;
}

bool HandlerBlock::write(IO::File& file) {
    if (!produce()) return false;
    const bool header = writeHeader(file, length_);
    const bool data = length_ == 0 || writeOrReport(file, data_, length_);
    return header && data;
}

void registerMemoryBlock(int32_t id, const void* address, uint32_t length) {
    std::lock_guard<std::recursive_mutex> guard(blocksMutex());
    blocks().push_back(new MemoryBlock(id, "Flightrecorder", address, length));
}

void registerHandlerBlock(int32_t id, const char* name, HandlerBlock::Handler handler, void* user) {
    std::lock_guard<std::recursive_mutex> guard(blocksMutex());
    blocks().push_back(new HandlerBlock(id, name ? name : "", handler, user));
}

void unregisterIssueBlock(int32_t id) {
    std::lock_guard<std::recursive_mutex> guard(blocksMutex());
    auto& list = blocks();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->getId() != id) continue;
        delete *it;
        list.erase(it);
        return;
    }
}

void unregisterHandlerBlock(int32_t id, void* user) {
    std::lock_guard<std::recursive_mutex> guard(blocksMutex());
    auto& list = blocks();
    for (auto it = list.begin(); it != list.end(); ++it) {
        auto* handler = dynamic_cast<HandlerBlock*>(*it);
        if ((*it)->getId() != id || !handler || handler->getUser() != user) continue;
        delete *it;
        list.erase(it);
        return;
    }
}

size_t issueBlockCount() {
    std::lock_guard<std::recursive_mutex> guard(blocksMutex());
    return blocks().size();
}

int32_t issueBlockId(size_t n) {
    std::lock_guard<std::recursive_mutex> guard(blocksMutex());
    for (IssueBlock* block : blocks())
        if (n-- == 0) return block->getId();
    return 0;
}

void writeIssueBlocks(IO::File& file) {
    std::lock_guard<std::recursive_mutex> guard(blocksMutex());
    uint32_t total = 0;
    for (IssueBlock* block : blocks())
        total += block->size();
    uint8_t header[8] = {'R', 'I', 'F', 'F'};
    putLittle32(header + 4, total);
    writeOrReport(file, header, sizeof header);
    for (IssueBlock* block : blocks())
        block->write(file);
}

std::string issueFileName(int64_t localTime) {
    const time_t t = static_cast<time_t>(localTime);
    struct tm parts {};
    localtime_r(&t, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    std::string name = std::string("{DESKTOP}/Orvix NX System Profile ") + stamp + ".issue";
    for (char& c : name)
        if (c == ':') c = '-';
    return name;
}

std::string writeIssueFile(std::string* attempted, int* error) {
    const std::string name = issueFileName(std::time(nullptr));
    std::string path;
    const auto failed = [&](const std::string& file, int why) {
        if (attempted) *attempted = file;
        if (error) *error = why ? why : EIO;
        return std::string();
    };
    if (!expandFolderMacros(path, name)) return failed(name, ENOENT);
    // The desktop is the user's: a missing one is not made here.
    struct stat desktop {};
    const std::string folder = path.substr(0, path.find_last_of('/'));
    if (::stat(folder.c_str(), &desktop) != 0) return failed(path, errno);
    if (!S_ISDIR(desktop.st_mode)) return failed(path, ENOTDIR);
    IO::File file;
    // Written as every file of ours is (no link or FIFO in its place followed or waited on), and
    // read and write for the user only: the report goes to support, not to other accounts.
    if (!file.openForWriting(path)) return failed(path, errno);
    ::fchmod(file.descriptor, 0600);
    writeIssueBlocks(file);
    // A write that failed (a full disk) leaves no short file behind: the profile is there whole or
    // not at all, and the user is told which.
    if (!file.close()) return failed(path, file.writeError ? file.writeError : errno);
    return path;
}

} // namespace Ardent::Issues
