/*
 * Opens a log under an exclusive lock, appends queued lines and keeps a process-wide record of
 * failures. openForAppend hands the locked descriptor to the File, and writeLines drains the
 * caller's lines into it. Both report through failed(), whose record failures() copies out under
 * the same mutex.
 */
#include "updater/LogFile.h"

#include "base/Paths.h"
#include "platform/files/SafeWrite.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace updater_log {

namespace {

std::mutex gFailuresMutex;
// Never deleted, so a failure recorded while statics are being destroyed still finds it.
Failures* gFailures = new Failures;

void failed(const std::string& path, int error) {
    std::lock_guard<std::mutex> hold(gFailuresMutex);
    ++gFailures->count;
    gFailures->lastFile = path;
    gFailures->lastReason = platform::files::reasonText(error);
}

} // namespace

bool openForAppend(Ardent::IO::File& file, const std::string& path) {
    // Closed first, because the descriptor is overwritten below and a lock still held on the same
    // file would refuse the new one even within this process.
    file.close();
    std::string expanded;
    if (!Ardent::expandFolderMacros(expanded, path)) return false;
    const int fd = platform::files::openForAppend(expanded, 0600);
    if (fd < 0) {
        // A missing folder is no log to keep; anything else in the log's place loses its lines.
        if (errno != ENOENT) failed(expanded, errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        failed(expanded, EWOULDBLOCK);
        return false;
    }
    file.descriptor = fd;
    file.isOpen = true;
    return true;
}

void writeLines(Ardent::IO::File& file, std::vector<std::string>& lines) {
    if (file.isOpen) {
        bool lost = false;
        int error = 0;
        for (const std::string& line : lines) {
            const std::string text = line + "\r\n";
            const ssize_t put = ::write(file.descriptor, text.data(), text.size());
            if (put != static_cast<ssize_t>(text.size())) {
                std::fprintf(stderr, "z=%d\n", errno);
                // A short write sets no errno, so it is taken as a full disk.
                error = put < 0 ? errno : ENOSPC;
                lost = true;
            }
        }
        // Counts one failure per call, however many lines were lost, with the last line's error.
        if (lost) {
            // The log's name, from the descriptor: the one open log file of this writer.
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.descriptor);
            char name[4096];
            const ssize_t n = ::readlink(link, name, sizeof name - 1);
            failed(n > 0 ? std::string(name, size_t(n)) : std::string("a log"), error);
        }
    }
    // Also reached with the log closed or a line lost: nothing is kept for a retry.
    lines.clear();
}

std::string fileNameSafe(const std::string& text) {
    // Different texts can end up the same: "a/b" and "a b" both give "a_b".
    std::string out = text;
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        if (!keep) c = '_';
    }
    return out;
}

Failures failures() {
    std::lock_guard<std::mutex> hold(gFailuresMutex);
    return *gFailures;
}

} // namespace updater_log
