// A thread started at most once and joined before its holder goes. Kept as a function's static,
// made after the statics its body touches, so that the end of the process joins it before they
// are destroyed.
#pragma once

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace Ardent::Threading {

class OnceThread {
public:
    OnceThread() = default;
    ~OnceThread() { join(); }
    OnceThread(const OnceThread&) = delete;
    OnceThread& operator=(const OnceThread&) = delete;

    // The first call runs `body` on a thread of its own, or `withoutThread` on the caller's
    // thread when none can be made; later calls do nothing.
    template <typename Body, typename WithoutThread> void startOnce(Body&& body, WithoutThread&& withoutThread) {
        std::lock_guard<std::mutex> guard(lock_);
        if (started_) return;
        started_ = true;
        try {
            thread_ = std::thread(std::forward<Body>(body));
        } catch (const std::system_error&) {
            withoutThread();
        }
    }

    // Waits for the body to end; returns at once when it never started or was joined before.
    void join() {
        std::lock_guard<std::mutex> guard(lock_);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex lock_;
    std::thread thread_;
    bool started_ = false;
};

} // namespace Ardent::Threading
