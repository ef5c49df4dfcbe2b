#include "librarian/CacheWriter.h"

#include "librarian/FileNode.h"
#include "model/DeviceRetirement.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace CacheWriter {

namespace {

std::atomic<bool> handed{false};

void writeNow(const std::string& path, const std::vector<uint8_t>& image) {
    if (!writeFileAtomically(path, image.data(), image.size()))
        std::fprintf(stderr, "Couldn't create Cache file '%s'\n", path.c_str());
}

// Registered at the first handed write, after the statics a write uses: runs before they go.
void finishAtExit() {
    DeviceRetirement::hurry();
}

} // namespace

void setOffThread(bool offThread) {
    handed.store(offThread);
}

bool offThread() {
    return handed.load();
}

void write(std::string path, std::vector<uint8_t> image) {
    if (!handed.load()) {
        writeNow(path, image);
        return;
    }
    static const bool finishes = std::atexit(finishAtExit) == 0;
    (void)finishes;
    DeviceRetirement::hand([path = std::move(path), image = std::move(image)] { writeNow(path, image); });
}

} // namespace CacheWriter
