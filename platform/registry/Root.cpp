#include "platform/registry/Root.h"

#include <cstdlib>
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

}  // namespace platform
