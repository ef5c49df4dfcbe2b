// A registered thread for the driver's unit tests: settle() counts it, and the test can see whether
// its body returned.
#pragma once

#include "platform/clock/Clock.h"

#include <atomic>
#include <thread>

struct Worker {
    template <class F> explicit Worker(F body) {
        thread = platform::startRegisteredThread([this, body] {
            body();
            done = true;
        });
    }
    ~Worker() {
        if (thread.joinable()) thread.join();
    }
    std::atomic<bool> done{false};
    std::thread thread;
};
