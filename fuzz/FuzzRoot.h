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
#include <vector>

namespace fuzzing {

// A new folder of the run's own, in memory where that is writable, removed with what it holds when
// the run exits; aborts when it cannot be made.
inline std::string privateFolder(const char* target) {
    static std::vector<std::string> folders;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    std::string folder = base + "/orvix-" + target + "-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    if (folders.empty())
        std::atexit([] {
            std::error_code ignored;
            for (const std::string& f : folders)
                std::filesystem::remove_all(f, ignored);
        });
    folders.push_back(folder);
    return folder;
}

// Makes the folder, points ORVIX_ROOT at it and removes it at exit; call once, before the machine.
inline void usePrivateRoot(const char* target) {
    setenv("ORVIX_ROOT", privateFolder(target).c_str(), 1);
}

} // namespace fuzzing
