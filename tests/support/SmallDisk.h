// A small file system for a test's full-disk cases. Where the test may mount, `folder` becomes a
// tmpfs of `bytes` (unmounted again by the destructor); elsewhere, as in CI without the right, the
// process gets a file size limit of `bytes` while the object lives (RLIMIT_FSIZE, SIGXFSZ ignored),
// so a write past it fails with EFBIG as a full disk would with ENOSPC. Either way a file of more
// than `bytes` cannot be written below `folder`; make the folder's old files after this object.
#pragma once

#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testsupport {

class SmallDisk {
public:
    SmallDisk(const std::string& folder, size_t bytes) : folder_(folder) {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (mounted_) return;
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        limited_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        if (limited_) setrlimit(RLIMIT_FSIZE, &saved_);
        if (!mounted_) std::signal(SIGXFSZ, previous_);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    // False when neither way could be had: the test cannot show a full disk.
    bool ready() const { return mounted_ || limited_; }
    // A file system of its own below `folder`: only that folder is small, for this process and the
    // programs it starts.
    bool mounted() const { return mounted_; }
    // Leaves no room at all: the tmpfs filled up, or the size limit lowered to nothing.
    void fill() {
        if (mounted_) {
            const int fd =
                ::open((folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            static const char block[4096] = {};
            while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
            }
            if (fd >= 0) ::close(fd);
        } else if (limited_) {
            rlimit none = saved_;
            none.rlim_cur = 0;
            setrlimit(RLIMIT_FSIZE, &none);
        }
    }

private:
    std::string folder_;
    bool mounted_ = false;
    bool limited_ = false;
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

} // namespace testsupport
