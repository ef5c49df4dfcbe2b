// A FIFO at `path` with a writer waiting on it for the life of the object, so that a test of code
// that must never open a FIFO the blocking way ends either way: code that opens it for reading meets
// this writer and goes on (the test then sees what it did next) instead of waiting for good. The
// FIFO has a second name, `spare`, on the same file system, through which the destructor lets the
// writer go even when the code under test replaced or removed the first.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

class FifoPartner {
public:
    FifoPartner(const std::string& path, const std::string& spare) : spare_(spare) {
        made_ = ::mkfifo(spare.c_str(), 0644) == 0 && ::link(spare.c_str(), path.c_str()) == 0;
        if (!made_) return;
        writer_ = std::thread([this] {
            const int fd = ::open(spare_.c_str(), O_WRONLY | O_CLOEXEC); // waits for a reader
            if (fd >= 0) ::close(fd);
        });
    }
    ~FifoPartner() {
        if (writer_.joinable()) {
            // A reader that never waits lets the writer go.
            const int fd = ::open(spare_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            writer_.join();
            if (fd >= 0) ::close(fd);
        }
        ::unlink(spare_.c_str());
    }
    FifoPartner(const FifoPartner&) = delete;
    FifoPartner& operator=(const FifoPartner&) = delete;
    bool made() const { return made_; }

private:
    std::string spare_;
    bool made_ = false;
    std::thread writer_;
};

} // namespace testsupport
