#include "platform/registry/Root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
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

// A folder is usable when it exists, or can be made, and a new file can be created in it.
bool folderUsable(const std::string& path, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!ec && !std::filesystem::is_directory(path, ec)) ec = std::make_error_code(std::errc::not_a_directory);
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
    close(fd);
    unlink(probe.c_str());
    return true;
}

}  // namespace

bool checkRootUsable(std::string* error) {
    const std::string root = orvixRoot();
    return folderUsable(root, error) && folderUsable(root + "/registry", error);
}

}  // namespace platform
