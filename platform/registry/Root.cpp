#include "platform/registry/Root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string orvixRoot() {
    if (const char* r = std::getenv("ORVIX_ROOT"); r && *r) return r;
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (passwd* pw = getpwuid(getuid())) h = pw->pw_dir;
    }
    return h + "/.local/share/orvix";
}

bool makeDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

namespace {

// A folder is usable when it exists, or can be made, and a new file can be created in it (and, with
// `withBytes`, take a few bytes: its file system is not full).
bool folderUsable(const std::string& path, std::string* error, bool withBytes = false) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!ec && !std::filesystem::is_directory(path, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) {
        if (error) *error = path + ": " + ec.message();
        return false;
    }
    const std::string probe = path + "/.probe-" + std::to_string(getpid());
    const int fd = open(probe.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    bool written = true;
    if (withBytes) {
        const char bytes[16] = {};
        written = write(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes) && fsync(fd) == 0;
    }
    const int writeError = errno;
    close(fd);
    unlink(probe.c_str());
    if (!written && error) *error = path + ": " + std::strerror(writeError);
    return written;
}

} // namespace

bool checkRootExists(std::string* error) {
    const std::string root = orvixRoot();
    struct stat st {};
    const int missing = ::stat(root.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (missing && error) *error = root + ": " + std::strerror(missing);
    return !missing;
}

bool checkRootUsable(std::string* error) {
    if (!checkRootExists(error)) return false;
    const std::string root = orvixRoot();
    // The named objects (mutexes, shared blocks) write their state there: without room no unit
    // can be used.
    return folderUsable(root, error) && folderUsable(root + "/registry", error) &&
           folderUsable(root + "/named", error, true);
}

} // namespace platform
