#include "model/DeviceRetirement.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace DeviceRetirement {

namespace {

struct State {
    std::mutex mutex;
    platform::CondVar changed;
    std::deque<std::function<void()>> jobs;
    bool running = false; // a thread is taking jobs
    bool hurried = false;
};

// Never destroyed: a job may still run while the process's statics go.
State& state() {
    static State* s = new State;
    return *s;
}

void run() {
    State& s = state();
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            if (s.jobs.empty()) {
                s.running = false;
                s.hurried = false;
                s.changed.notifyAll();
                return;
            }
            job = std::move(s.jobs.front());
            s.jobs.pop_front();
        }
        job();
    }
}

// A test's clock that ends with a unit still settling: the unit's settle is cut short and the
// clock moves on until its device is closed, as the test would have done.
void drain(platform::Clock& clock) {
    State& s = state();
    {
        std::lock_guard<std::mutex> lk(s.mutex);
        if (!s.running) return;
        s.hurried = true;
        s.changed.notifyAll();
    }
    for (int ms = 0; ms < 60000; ++ms) {
        clock.settle();
        {
            std::lock_guard<std::mutex> lk(s.mutex);
            if (!s.running) return;
        }
        clock.advance(std::chrono::milliseconds(1));
    }
    std::fprintf(stderr, "device retirement: a unit was still closing when the clock ended\n");
}

} // namespace

void hand(std::function<void()> job) {
    if (!job) return;
    static const bool drains = (platform::Clock::atVirtualScopeEnd(drain), true);
    (void)drains;
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mutex);
    s.jobs.push_back(std::move(job));
    if (s.running) return;
    s.running = true;
    platform::startRegisteredThread(run).detach();
}

void settle(platform::Nanos delay) {
    State& s = state();
    std::unique_lock<std::mutex> lk(s.mutex);
    s.changed.waitFor(lk, delay, [&s] { return s.hurried; });
}

void hurry() {
    State& s = state();
    std::unique_lock<std::mutex> lk(s.mutex);
    if (!s.running) return;
    s.hurried = true;
    s.changed.notifyAll();
    s.changed.wait(lk, [&s] { return !s.running; });
}

bool idle() {
    State& s = state();
    std::lock_guard<std::mutex> lk(s.mutex);
    return !s.running;
}

void finish() {
    State& s = state();
    std::unique_lock<std::mutex> lk(s.mutex);
    s.changed.wait(lk, [&s] { return !s.running; });
}

} // namespace DeviceRetirement
