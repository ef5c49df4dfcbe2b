// The device's real-time service thread, at priority 24. For devices not served from the USB
// completion routines, the completions only count what finished (six interlocked counters) and
// wake the thread, which issues the next transfers and runs the audio processing. A broken stream
// is handled here too, at PASSIVE_LEVEL, before any service pass of the same wake-up.
//
// A wake-up that finds the wake-pending flag set does not signal again: a burst of completions
// costs one signal, and the thread clears the flag right after waking, before its pass, so no
// completion is missed.
#pragma once

#include "platform/kernel/Ke.h"

#include <atomic>
#include <cstdint>

class KernelThreadBank {
public:
    // The pending counters, in the order of the Thread's record.
    enum Counter : uint32_t { kBulkIn, kBulkOut, kIsocOut, kIsocIn, kFeedback, kKeepAlive, kCounterCount };

    // What the thread runs for its owner.
    class Client {
    public:
        virtual ~Client() = default;
        // The next transfer of the kind whose completion was counted.
        virtual void serviceTransfer(Counter counter) = 0;
        // The stream-broken handling with its notification, under the owner's dispatch lock.
        virtual void handleStreamBroken(KernelThreadBank& bank) = 0;
    };
    using RtsFunction = void (*)(void* owner);

    // PASSIVE_LEVEL only (else the trace "***** Invalid IRQ Level ..." and false): sets the owner,
    // clears the flags and the counters, and with `startThread` starts the thread (false when it
    // cannot be created).
    bool init(void* owner, Client* client, bool startThread);
    // Stops the thread and, at PASSIVE_LEVEL, waits for it. Stopping twice does nothing more.
    void stop();
    void wakeUp();
    // Installs the service function (null: none) and clears every counter.
    void setRtsFunc(RtsFunction function);
    void disableThreadFunc() { mbDisableThreadFunc = 1; }
    bool isThreadFuncDisabled() const { return mbDisableThreadFunc != 0; }
    // From the stream-broken detection at DISPATCH_LEVEL: a report while one is queued or being
    // handled merges into it.
    void queueHandleStreamBroken();
    // A completion of that kind: one more pending (interlocked).
    void count(Counter counter) { mPending[counter].fetch_add(1); }
    int32_t pending(Counter counter) const { return mPending[counter].load(); }
    int32_t streamBrokenState() const { return mStreamBrokenState.load(); }
    bool isRunning() const { return mThread.mThread != nullptr; }

    // For the stream-broken handling: takes `mutex` unless the bank is told to stop first (then
    // false and the mutex is not held), so that a stop under that mutex never waits for a handling
    // that waits on it.
    bool acquireUnlessStopping(PKMUTEX mutex);

private:
    struct Thread {
        KernelThreadBank* mpBank = nullptr;
        PKTHREAD mThread = nullptr;
        HANDLE mHandle = nullptr;
        std::atomic<uint8_t> mStop{0};
        KEVENT mEvent{}; // synchronization (auto-reset)
        std::atomic<uint8_t> mWakePending{0};
    };

    static void threadMain(PVOID context);
    void loop();
    void servicePass();
    void doHandleStreamBroken();

    std::atomic<int32_t> mPending[kCounterCount] = {};
    uint8_t mbDisableThreadFunc = 0;
    std::atomic<RtsFunction> mRtsFunc{nullptr};
    void* mOwner = nullptr;
    Client* mpClient = nullptr;
    Thread mThread;
    std::atomic<int32_t> mStreamBrokenState{0};
};
