/*
 * Posting appends to one locked list; taking swaps that list out and merges groups and repeats.
 * For notices that outlive the process, keptNoticeText defines the stored form of a text:
 * keptNoticesImage writes texts in that form and readKeptNotices accepts only texts it leaves
 * unchanged, so a change to it affects both sides.
 */
#include "model/UserNotices.h"

#include "base/Strings.h"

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
// Callers hold gNoticeLock for as long as they use the returned list.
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
        // The swap keeps the lock short: the grouping below works on a private list while other
        // threads go on posting.
        taken.swap(pendingNotices());
    }
    std::vector<std::string> shown;
    // Marks notices already counted under an earlier one of their group.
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
        std::string text =
            count == 1 ? taken[i].text : std::to_string(count) + " " + taken[i].group + ".\n" + taken[i].text;
        // Compares finished texts, so repeated notices without a group also become one.
        if (std::find(shown.begin(), shown.end(), text) == shown.end()) shown.push_back(std::move(text));
    }
    return shown;
}

std::string keptNoticeText(const std::string& text) {
    std::string shown;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        // On the last line end is npos, and substr limits the oversized length to the rest of the
        // text.
        shown += Ardent::displayableText(std::string_view(text).substr(start, end - start));
        if (end == std::string::npos) break;
        shown += '\n';
        start = end + 1;
    }
    if (shown.size() > kMaxKeptNoticeBytes) {
        size_t cut = kMaxKeptNoticeBytes;
        // If a three-byte character fills bytes 2046 to 2048, byte 2048 is a continuation byte,
        // and cut steps back to 2046, where the character starts.
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
            --cut; // not inside a character
        shown.resize(cut);
    }
    return shown;
}

std::vector<uint8_t> keptNoticesImage(const std::vector<std::string>& notices) {
    std::vector<std::string> kept;
    for (const std::string& notice : notices) {
        // A NUL ends each text in the image, so none may remain inside one.
        std::string text = keptNoticeText(notice.substr(0, std::strlen(notice.c_str())));
        if (text.empty()) continue;
        std::erase(kept, text); // kept once, at its newest place
        kept.push_back(std::move(text));
    }
    // With 20 distinct texts first is 4, and the four oldest are dropped.
    const size_t first = kept.size() > kMaxKeptNotices ? kept.size() - kMaxKeptNotices : 0;
    std::vector<uint8_t> image;
    for (size_t i = first; i < kept.size(); ++i) {
        image.insert(image.end(), kept[i].begin(), kept[i].end());
        image.push_back(0);
    }
    return image;
}

KeptNotices readKeptNotices(const uint8_t* bytes, size_t size) {
    KeptNotices read;
    // No stored value means no notices, not damage.
    if (!bytes || size == 0) return read;
    const auto damaged = [&read] {
        read.notices.clear();
        read.damaged = true;
        return read;
    };
    if (size > kMaxKeptNoticesImageBytes) return damaged();
    size_t at = 0;
    while (at < size) {
        const void* end = std::memchr(bytes + at, 0, size - at);
        if (!end) return damaged();
        const size_t length = size_t(static_cast<const uint8_t*>(end) - (bytes + at));
        if (length == 0 || length > kMaxKeptNoticeBytes || read.notices.size() == kMaxKeptNotices)
            return damaged();
        std::string text(reinterpret_cast<const char*>(bytes + at), length);
        // Only results of keptNoticeText are stored, so a text it would still alter is not in the
        // stored form.
        if (keptNoticeText(text) != text) return damaged();
        // Two processes that kept the same failure: shown once.
        if (std::find(read.notices.begin(), read.notices.end(), text) == read.notices.end())
            read.notices.push_back(std::move(text));
        at += length + 1;
    }
    return read;
}
