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
#include <unistd.h>
#include <vector>

namespace controlcenter {

namespace {

constexpr const char* kRequest = ".request";
constexpr size_t kMostPathBytes = 16384;

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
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
        if (endsWith(name, kRequest) && it->is_regular_file(ec)) waiting.push_back(name);
    }
    std::sort(waiting.begin(), waiting.end());
    int taken = 0;
    for (const std::string& name : waiting) {
        const std::string request = folder_ + "/" + name;
        const std::string held =
            request.substr(0, request.size() - std::char_traits<char>::length(kRequest)) + ".taken";
        if (std::rename(request.c_str(), held.c_str()) != 0) continue; // withdrawn, or another took it
        std::string path;
        {
            std::ifstream in(held, std::ios::binary);
            std::vector<char> bytes(kMostPathBytes + 1);
            in.read(bytes.data(), std::streamsize(bytes.size()));
            path.assign(bytes.data(), size_t(std::max<std::streamsize>(in.gcount(), 0)));
        }
        std::filesystem::remove(held, ec);
        if (path.empty() || path.size() > kMostPathBytes || path.find('\0') != std::string::npos) continue;
        ++taken;
        import(path);
    }
    return taken;
}

} // namespace controlcenter
