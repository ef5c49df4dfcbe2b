#include "model/UserNotices.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex gNoticeLock;
std::vector<std::string>& pendingNotices() {
    static auto* notices = new std::vector<std::string>(); // outlives every static destructor
    return *notices;
}

} // namespace

void postUserNotice(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::lock_guard<std::mutex> lock(gNoticeLock);
    pendingNotices().push_back(text);
}

std::vector<std::string> takeUserNotices() {
    std::lock_guard<std::mutex> lock(gNoticeLock);
    std::vector<std::string> taken;
    taken.swap(pendingNotices());
    return taken;
}
