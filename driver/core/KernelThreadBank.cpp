/*
 * Runs one system thread that waits on an event and, on waking, either handles a queued broken
 * stream or makes one service pass over the pending counters. Producers change a counter or the
 * stream state first and call wakeUp afterwards, so the woken thread finds the work already
 * recorded. init must come before any other call because it prepares the event they signal; stop
 * ends the loop through the same event.
 */
#include "driver/core/KernelThreadBank.h"

#include "driver/core/Trace.h"
#include "platform/kernel/Ob.h"

namespace {
constexpr KPRIORITY kBankPriority = 24;
}

// The owner, flags and event are set up before the thread is created, since threadMain uses them
// as soon as it runs.
bool KernelThreadBank::init(void* owner, Client* client, bool startThread) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
        driverTrace("***** Invalid IRQ Level in bool KernelThreadBank::init");
        return false;
    }
    mOwner = owner;
    mpClient = client;
    mThread.mpBank = this;
    mThread.mStop = 0;
    mThread.mWakePending = 0;
    mStreamBrokenState = 0;
    mbDisableThreadFunc = 0;
    mRtsFunc = nullptr;
    for (auto& counter : mPending)
        counter = 0;
    KeInitializeEvent(&mThread.mEvent, SynchronizationEvent, FALSE);
    if (!startThread) return true;
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, threadMain, &mThread)))
        return false;
    PVOID thread = nullptr;
    // The reference keeps the thread object valid after the thread has ended, so that stop can
    // still wait on it.
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr))) {
        mThread.mStop = 1;
        KeSetEvent(&mThread.mEvent, EVENT_INCREMENT, FALSE);
        ZwClose(handle);
        return false;
    }
    mThread.mHandle = handle;
    mThread.mThread = static_cast<PKTHREAD>(thread);
    return true;
}

void KernelThreadBank::stop() {
    mThread.mStop = 1;
    // Signalled directly rather than through wakeUp, which stays silent while the wake-pending
    // flag is set.
    KeSetEvent(&mThread.mEvent, EVENT_INCREMENT, FALSE);
    // Above PASSIVE_LEVEL the thread may not be waited for, so the stop is only requested; thread
    // and handle stay held for a later call at PASSIVE_LEVEL.
    if (!mThread.mThread || KeGetCurrentIrql() != PASSIVE_LEVEL) return;
    KeWaitForSingleObject(mThread.mThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(mThread.mThread);
    mThread.mThread = nullptr;
    ZwClose(mThread.mHandle);
    mThread.mHandle = nullptr;
}

void KernelThreadBank::wakeUp() {
    uint8_t clear = 0;
    if (mThread.mWakePending.compare_exchange_strong(clear, 1)) KeSetEvent(&mThread.mEvent, IO_NO_INCREMENT, FALSE);
}

void KernelThreadBank::setRtsFunc(RtsFunction function) {
    driverTrace("KernelThreadBank::setRtsFunc %p", reinterpret_cast<void*>(function));
    mRtsFunc = function;
    for (auto& counter : mPending)
        counter = 0;
}

// The state stays 1 until the handling has returned, so a report arriving meanwhile fails the
// exchange and starts no second handling.
void KernelThreadBank::queueHandleStreamBroken() {
    int32_t idle = 0;
    if (mStreamBrokenState.compare_exchange_strong(idle, 1))
        driverTrace("KernelThreadBank::queueHandleStreamBroken - queued");
    else
        driverTrace("KernelThreadBank::queueHandleStreamBroken - already queued or currently processing");
    wakeUp();
}

bool KernelThreadBank::acquireUnlessStopping(PKMUTEX mutex) {
    bool consumedWakeUp = false;
    bool acquired = false;
    for (;;) {
        PVOID objects[2] = {mutex, &mThread.mEvent};
        const NTSTATUS status =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        // An abandoned mutex is still handed to the waiter, so it counts as acquired.
        if (status == STATUS_WAIT_0 || status == STATUS_ABANDONED_WAIT_0) {
            acquired = true;
            break;
        }
        if (status != STATUS_WAIT_1 || mThread.mStop) break;
        // The wake-pending flag may still be 1 here. If the event were not set again, later wakeUp
        // calls would skip the signal and the loop would sleep on with work waiting.
        consumedWakeUp = true;
    }
    // A wake-up taken from the auto-reset event while waiting is given back to the loop.
    if (consumedWakeUp) KeSetEvent(&mThread.mEvent, IO_NO_INCREMENT, FALSE);
    return acquired;
}

void KernelThreadBank::threadMain(PVOID context) {
    auto* thread = static_cast<Thread*>(context);
    driverTrace("KernelThreadBank::Thread::run");
    thread->mWakePending = 0;
    thread->mpBank->loop();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void KernelThreadBank::loop() {
    driverTrace("enter KernelThreadBank::Thread::loop()");
    KeSetPriorityThread(KeGetCurrentThread(), kBankPriority);
    while (!mThread.mStop) {
        KeWaitForSingleObject(&mThread.mEvent, Executive, KernelMode, FALSE, nullptr);
        if (mThread.mStop) break;
        // Cleared before the work: a completion counted during the pass can then signal again,
        // which gives another round.
        mThread.mWakePending = 0;
        if (mStreamBrokenState.load() < 1) {
            if (mbDisableThreadFunc)
                driverTrace("pBank->mbDisableThreadFunc");
            else
                servicePass();
            continue;
        }
        doHandleStreamBroken();
        int32_t queued = 1;
        // On failure the exchange stores the state it found in `queued`, which the trace prints
        // before the state is forced back to idle.
        if (!mStreamBrokenState.compare_exchange_strong(queued, 0)) {
            driverTrace("cmpxValue is %d after pBank->doHandleStreamBroken", queued);
            mStreamBrokenState = 0;
        }
    }
    driverTrace("exit KernelThreadBank::Thread::loop()");
}

void KernelThreadBank::servicePass() {
    // Loaded once, so a concurrent setRtsFunc cannot change the pointer between the test and the
    // call.
    if (RtsFunction function = mRtsFunc.load(); function && mOwner) function(mOwner);
    if (!mpClient) return;
    // Each counter is drained before the next one is looked at.
    for (Counter counter : {kKeepAlive, kFeedback, kIsocIn, kIsocOut, kBulkIn, kBulkOut}) {
        while (mPending[counter].load() > 0) {
            // Taken off before the call, so a completion counted while serviceTransfer runs keeps
            // this loop going. A count of 2 gives two calls.
            mPending[counter].fetch_sub(1);
            mpClient->serviceTransfer(counter);
        }
    }
}

void KernelThreadBank::doHandleStreamBroken() {
    driverTrace("KernelThreadBank::doHandleStreamBroken - processing");
    if (mpClient) mpClient->handleStreamBroken(*this);
}
