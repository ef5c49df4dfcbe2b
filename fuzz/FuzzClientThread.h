// A program's user-interface thread for the targets that run the device objects over the whole
// machine: it runs the calls handed to it, in order, and dispatches its windows' messages in
// between, while the target's own thread moves virtual time on.
#pragma once

#include "platform/clock/Clock.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace fuzzing {

class ClientThread {
public:
    static constexpr UINT kRun = WM_USER + 0x100;

    ClientThread() {
        thread_ = platform::startRegisteredThread([this] { body(); });
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [this] { return id_ != 0; });
    }
    ~ClientThread() {
        PostThreadMessageA(id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    // Runs `fn` there and moves the clock on in `step`s until it returned; a call that outlasts
    // `limit` of virtual time is a hang, and the run aborts.
    void call(platform::Clock& clock, const std::function<void()>& fn,
              std::chrono::milliseconds step = std::chrono::milliseconds(5),
              std::chrono::minutes limit = std::chrono::minutes(30)) {
        std::atomic<bool> done{false};
        std::function<void()> job = [&] {
            fn();
            done = true;
        };
        PostThreadMessageA(id_, kRun, 0, reinterpret_cast<LPARAM>(&job));
        clock.settle();
        for (auto t = std::chrono::milliseconds(0); !done; t += step) {
            if (t > limit) std::abort();
            clock.advance(step);
            clock.settle();
        }
    }

private:
    void body() {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
        {
            std::lock_guard<std::mutex> lock(m_);
            id_ = GetCurrentThreadId();
        }
        ready_.notify_all();
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == nullptr && msg.message == kRun) {
                (*reinterpret_cast<std::function<void()>*>(msg.lParam))();
                continue;
            }
            DispatchMessageA(&msg);
        }
    }

    std::thread thread_;
    std::mutex m_;
    std::condition_variable ready_;
    DWORD id_ = 0;
};

} // namespace fuzzing
