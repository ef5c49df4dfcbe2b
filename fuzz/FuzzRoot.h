// A root of the run's own (ORVIX_ROOT) for the targets that run the whole machine: the driver and
// the ASIO layer keep their settings in the registry, and a fuzz run belongs neither in the user's
// folder nor on a disk. Every batch of values ends in a synced rename, which on a disk waits for the
// device (most of a stream format request's time on this machine); a run needs no durability, so
// the root is in memory where /dev/shm is writable, else under TMPDIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzzing {

// Makes the folder, points ORVIX_ROOT at it and removes it at exit; call once, before the machine.
inline void usePrivateRoot(const char* target) {
    static std::string root;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    root = base + "/orvix-" + target + "-XXXXXX";
    if (!mkdtemp(root.data())) std::abort();
    setenv("ORVIX_ROOT", root.c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
}

} // namespace fuzzing
