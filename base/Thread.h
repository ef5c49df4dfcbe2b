// A thread object: `run` is the body, started on a system thread of its own by the object's user
// (start() or CreateThread with startRoutine). `stop` only raises a flag that `run` polls; the
// destructor waits for the thread to end. A derived class whose `run` reads its own members waits
// in its own destructor (wait()), because by the time this destructor runs those members are gone.
#pragma once

#include "platform/win32/Types.h"

#include <atomic>

namespace Ardent::Threading {

class Thread {
public:
    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    virtual int run() = 0;
    virtual void stop() { stopRequested_ = true; }

    // Creates the system thread (default security and stack size); false when it cannot be made
    // or the object was started before.
    bool start();
    // The body of the system thread; `parameter` is the object.
    static DWORD startRoutine(LPVOID parameter);
    // The start routine of the updater's threads: 0 for no object, else startRoutine's result.
    static DWORD threadEntry(LPVOID object);
    // Waits until the thread has ended; returns at once when it was never started.
    void wait();

    bool isStopRequested() const { return stopRequested_; }
    bool isDone() const { return done_; }
    bool isFinished() const { return finished_; }
    int getResult() const { return result_; }
    DWORD getThreadId() const { return threadId_; }
    HANDLE getHandle() const { return handle_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> result_{0};
    DWORD threadId_ = 0;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
    HANDLE handle_ = nullptr;
};

} // namespace Ardent::Threading
