// One registered thread for a target's whole run, taking one input's job at a time while the
// fuzzing thread moves the virtual clock on. A thread started and ended for every input cost more
// than the input itself: the sanitizers set up and unmap each thread's own memory, and every unmap
// stops every processor. The worker keeps nothing between jobs; the job's own objects are its
// state, so runs stay independent.
#pragma once

#include "fuzz/FuzzCheck.h"
#include "platform/clock/Clock.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

namespace fuzzing {

class ClockedWorker {
public:
    // The virtual clock for the process, installed once and never removed: the worker waits on it
    // until the process ends.
    static platform::Clock& clock() {
        static auto* scope = new platform::Clock::VirtualScope;
        return scope->clock();
    }

    // The process's worker (made on first use, never ended).
    static ClockedWorker& get() {
        static auto* worker = [] {
            clock();
            return new ClockedWorker;
        }();
        return *worker;
    }

    // Runs `job` on the worker; each time every registered thread is blocked and the job has not
    // returned, moves the clock on by `step`. Aborts after `limit` steps: a job that never ends is
    // a hang, whatever the clock says.
    void run(const std::function<void()>& job, std::chrono::nanoseconds step, long limit) {
        {
            std::lock_guard<std::mutex> lk(m_);
            job_ = &job;
            done_ = false;
        }
        cv_.notifyAll();
        platform::Clock& c = clock();
        for (long n = 0;; ++n) {
            check(n < limit);
            c.settle();
            {
                std::lock_guard<std::mutex> lk(m_);
                if (done_) break;
            }
            c.advance(step);
        }
    }

private:
    ClockedWorker() {
        thread_ = platform::startRegisteredThread([this] { loop(); });
        thread_.detach();
    }

    void loop() {
        std::unique_lock<std::mutex> lk(m_);
        for (;;) {
            cv_.wait(lk, [&] { return job_ != nullptr; });
            const std::function<void()>* job = job_;
            lk.unlock();
            (*job)();
            lk.lock();
            job_ = nullptr;
            done_ = true;
        }
    }

    std::mutex m_;
    platform::CondVar cv_;
    const std::function<void()>* job_ = nullptr;
    bool done_ = true;
    std::thread thread_;
};

} // namespace fuzzing
