#include "model/UserNotices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct Notice {
    std::string text;
    std::string group;
};

std::mutex gNoticeLock;
std::vector<Notice>& pendingNotices() {
    static auto* notices = new std::vector<Notice>(); // outlives every static destructor
    return *notices;
}

} // namespace

void postUserNotice(const std::string& text, const std::string& group) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::lock_guard<std::mutex> lock(gNoticeLock);
    pendingNotices().push_back({text, group});
}

std::vector<std::string> takeUserNotices() {
    std::vector<Notice> taken;
    {
        std::lock_guard<std::mutex> lock(gNoticeLock);
        taken.swap(pendingNotices());
    }
    std::vector<std::string> shown;
    std::vector<bool> joined(taken.size(), false);
    for (size_t i = 0; i < taken.size(); ++i) {
        if (joined[i]) continue;
        size_t count = 1;
        if (!taken[i].group.empty())
            for (size_t j = i + 1; j < taken.size(); ++j)
                if (taken[j].group == taken[i].group) {
                    joined[j] = true;
                    ++count;
                }
        shown.push_back(count == 1 ? taken[i].text
                                   : std::to_string(count) + " " + taken[i].group + ".\n" + taken[i].text);
    }
    return shown;
}

std::vector<uint8_t> keptNoticesImage(const std::vector<std::string>& notices) {
    std::vector<uint8_t> image;
    const size_t first = notices.size() > kMaxKeptNotices ? notices.size() - kMaxKeptNotices : 0;
    for (size_t i = first; i < notices.size(); ++i) {
        const std::string& text = notices[i];
        const size_t length = std::min({text.size(), kMaxKeptNoticeBytes, std::strlen(text.c_str())});
        if (length == 0) continue;
        image.insert(image.end(), text.begin(), text.begin() + std::ptrdiff_t(length));
        image.push_back(0);
    }
    return image;
}

std::vector<std::string> readKeptNotices(const uint8_t* bytes, size_t size) {
    std::vector<std::string> notices;
    if (!bytes) return notices;
    size_t at = 0;
    while (at < size && notices.size() < kMaxKeptNotices) {
        const void* end = std::memchr(bytes + at, 0, size - at);
        if (!end) break;
        const size_t length = size_t(static_cast<const uint8_t*>(end) - (bytes + at));
        if (length == 0 || length > kMaxKeptNoticeBytes) break;
        notices.emplace_back(reinterpret_cast<const char*>(bytes + at), length);
        at += length + 1;
    }
    return notices;
}
