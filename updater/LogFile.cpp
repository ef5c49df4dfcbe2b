#include "updater/LogFile.h"

#include "base/Paths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace updater_log {

bool openForAppend(Ardent::IO::File& file, const std::string& path) {
    file.close();
    std::string expanded;
    if (!Ardent::expandFolderMacros(expanded, path)) return false;
    const int fd = ::open(expanded.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    file.descriptor = fd;
    file.isOpen = true;
    return true;
}

void writeLines(Ardent::IO::File& file, std::vector<std::string>& lines) {
    if (file.isOpen) {
        for (const std::string& line : lines) {
            const std::string text = line + "\r\n";
            if (::write(file.descriptor, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                std::fprintf(stderr, "z=%d\n", errno);
        }
    }
    lines.clear();
}

std::string fileNameSafe(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_';
        if (!keep) c = '_';
    }
    return out;
}

} // namespace updater_log
