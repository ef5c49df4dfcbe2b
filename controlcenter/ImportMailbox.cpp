#include "controlcenter/ImportMailbox.h"

#include "platform/clock/Clock.h"
#include "platform/files/SafeWrite.h"
#include "platform/win32/Named.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace controlcenter {

namespace {

constexpr const char* kRequest = ".request";
constexpr size_t kMostPathBytes = kMostImportPathBytes;

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The bytes of a taken request: a regular file's, never through a link and never waiting (for a
// FIFO's writer), at most one byte more than any path posted.
std::string readRequest(const std::string& held) {
    const int fd = ::open(held.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(kMostPathBytes + 1);
        size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    return bytes;
}

} // namespace

ImportMailbox::ImportMailbox() : folder_(win32::namedObjectFolder() + "/ImportMailbox") {}

bool ImportMailbox::post(const std::string& path, std::chrono::milliseconds limit) const {
    using namespace std::chrono_literals;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    if (ec || absolute.empty() || absolute.size() > kMostPathBytes) return false;
    // Named by the clock and the process: requests sort in the order they were posted.
    static std::atomic<int> serial{0};
    char name[96];
    std::snprintf(name, sizeof name, "/%020lld-%d-%d", static_cast<long long>(platform::Clock::get().nowNs()),
                  int(getpid()), serial++);
    const std::string request = folder_ + name + kRequest;
    // Whole or not at all (platform/files/SafeWrite.h): the running one never reads half a path.
    if (!platform::files::createFile(request, absolute.data(), absolute.size(), false)) return false;
    auto& clock = platform::Clock::get();
    const int64_t end = clock.nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
    for (;;) {
        // Only a taker removes the request.
        if (access(request.c_str(), F_OK) != 0 && errno == ENOENT) return true;
        if (clock.nowNs() >= end) break;
        clock.sleepFor(20ms);
    }
    // Withdrawn, unless it was taken in the meantime.
    return unlink(request.c_str()) != 0 && errno == ENOENT;
}

int ImportMailbox::collect(const std::function<void(const std::string&)>& import) const {
    // What posts killed mid-write left.
    platform::files::sweepTemporaries(folder_);
    std::error_code ec;
    std::vector<std::string> waiting;
    for (auto it = std::filesystem::directory_iterator(folder_, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Anything but a folder is taken, so nothing odd stays to be looked at on every tick.
        std::error_code typeError;
        if (endsWith(name, kRequest) &&
            it->symlink_status(typeError).type() != std::filesystem::file_type::directory && !typeError)
            waiting.push_back(name);
    }
    std::sort(waiting.begin(), waiting.end());
    int taken = 0;
    for (const std::string& name : waiting) {
        const std::string request = folder_ + "/" + name;
        const std::string held =
            request.substr(0, request.size() - std::char_traits<char>::length(kRequest)) + ".taken";
        if (std::rename(request.c_str(), held.c_str()) != 0) continue; // withdrawn, or another took it
        const std::string path = readRequest(held);
        ::unlink(held.c_str());
        // Only what post writes is imported: an absolute path of a bounded length.
        if (path.empty() || path.size() > kMostPathBytes || path[0] != '/' ||
            path.find('\0') != std::string::npos)
            continue;
        ++taken;
        import(path);
    }
    return taken;
}

} // namespace controlcenter
