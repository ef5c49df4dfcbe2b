// Another process holding a file's flock (a sync tool, a stuck program) until released or the
// object goes: what a writer of ours meets when it must not wait without bound. With
// `Lock::Record` it holds a POSIX record (fcntl) write lock on the whole file instead, as other
// Linux programs do.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

class FlockHolder {
public:
    enum class Lock { Flock, Record };

    explicit FlockHolder(const std::string& path, Lock lock = Lock::Flock) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        if (::pipe2(release_, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            // The holder lets go when released, or when the test that made it ends anyhow.
            ::close(release_[1]);
            ::close(ready[0]);
            const int fd = ::open(path.c_str(), (lock == Lock::Record ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            struct flock record {};
            record.l_type = F_WRLCK;
            record.l_whence = SEEK_SET;
            if (fd < 0 || (lock == Lock::Record ? ::fcntl(fd, F_SETLKW, &record) : ::flock(fd, LOCK_EX)) != 0)
                _exit(1);
            (void)!::write(ready[1], "h", 1);
            char go = 0;
            (void)!::read(release_[0], &go, 1);
            _exit(0);
        }
        ::close(release_[0]);
        ::close(ready[1]);
        char held = 0;
        held_ = child_ > 0 && ::read(ready[0], &held, 1) == 1;
        ::close(ready[0]);
    }
    ~FlockHolder() { release(); }
    FlockHolder(const FlockHolder&) = delete;
    FlockHolder& operator=(const FlockHolder&) = delete;

    bool held() const { return held_; }
    // Lets go of the file and waits for the holder to end.
    void release() {
        if (child_ <= 0) return;
        (void)!::write(release_[1], "g", 1);
        int status = 0;
        ::waitpid(child_, &status, 0);
        ::close(release_[1]);
        child_ = 0;
    }

private:
    pid_t child_ = 0;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

} // namespace testsupport
