#include "librarian/CacheWriter.h"

#include "librarian/FileNode.h"
#include "model/DeviceRetirement.h"
#include "model/UserNotices.h"
#include "platform/files/SafeWrite.h"
#include "platform/win32/Debug.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace CacheWriter {

namespace {

std::atomic<bool> handed{false};

void writeNow(const std::string& path, const std::vector<uint8_t>& image, const std::string& what,
              const std::string& consequence) {
    if (writeFileAtomically(path, image.data(), image.size())) return;
    // "it is not a regular file" for a FIFO in its place, never the system's "No such device".
    const std::string reason = platform::files::reasonText(errno);
    // A unit's caches fail together (a full disk): one notice counts them.
    postUserNotice("The " + what + " \"" + path + "\" could not be written (" + reason + ")." +
                       (consequence.empty() ? "" : " " + consequence),
                   what + "s could not be saved: " + reason);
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

void write(std::string path, std::vector<uint8_t> image, std::string what, std::string consequence) {
    if (path.empty()) {
        OutputDebugStringA(("CacheWriter: no folder for the " + what + ", it is not written\n").c_str());
        return;
    }
    if (!handed.load()) {
        writeNow(path, image, what, consequence);
        return;
    }
    static const bool finishes = std::atexit(finishAtExit) == 0;
    (void)finishes;
    DeviceRetirement::hand([path = std::move(path), image = std::move(image), what = std::move(what),
                            consequence = std::move(consequence)] { writeNow(path, image, what, consequence); });
}

} // namespace CacheWriter
