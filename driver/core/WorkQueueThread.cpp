/*
 * Carries one-byte codes from callers that may not block to a handler on a system thread. A posted
 * code goes into the FIFO under the spin lock and only then signals the event; the thread reads
 * until the FIFO is empty and then sleeps on that event. stop sets the flag under the same lock,
 * wakes the thread and, at PASSIVE_LEVEL, waits for it before giving up the reference and the
 * handle. A handler waiting for a mutex listens to the same event, so a stop reaches it too.
 */
#include "driver/core/WorkQueueThread.h"

#include "driver/core/Trace.h"
#include "platform/kernel/Ob.h"

bool WorkQueueThread::start(Handler handler, void* context) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return false;
    mHandler = handler;
    mContext = context;
    mThread = nullptr;
    mThreadHandle = nullptr;
    mStop = 0;
    mFifo.init();
    KeInitializeSpinLock(&mPostLock);
    KeInitializeEvent(&mEvent, NotificationEvent, FALSE);
    HANDLE handle = nullptr;
    if (!NT_SUCCESS(PsCreateSystemThread(&handle, 0, nullptr, nullptr, nullptr, threadMain, this))) return false;
    PVOID thread = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &thread, nullptr))) {
        // Without the reference the thread cannot be waited for: tell it to end and let it go.
        mStop = 1;
        KeSetEvent(&mEvent, EVENT_INCREMENT, FALSE);
        ZwClose(handle);
        return false;
    }
    mThreadHandle = handle;
    mThread = static_cast<PKTHREAD>(thread);
    return true;
}

bool WorkQueueThread::post(uint8_t code) {
    KIRQL old;
    KeAcquireSpinLock(&mPostLock, &old);
    // Tested under the lock that stop holds while it sets the flag, so no code enters the FIFO
    // once stop has released it.
    const bool queued = !mStop && mThread && mFifo.write(&code, 1) == 1;
    KeReleaseSpinLock(&mPostLock, old);
    if (queued) KeSetEvent(&mEvent, IO_NO_INCREMENT, FALSE);
    return queued;
}

void WorkQueueThread::stop() {
    if (!mThread) return;
    KIRQL old;
    KeAcquireSpinLock(&mPostLock, &old);
    mStop = 1;
    KeReleaseSpinLock(&mPostLock, old);
    KeSetEvent(&mEvent, EVENT_INCREMENT, FALSE);
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) KeWaitForSingleObject(mThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(mThread);
    mThread = nullptr;
    ZwClose(mThreadHandle);
    mThreadHandle = nullptr;
}

bool WorkQueueThread::acquireUnlessStopping(PKMUTEX mutex) {
    for (;;) {
        // The mutex comes first because a WaitAny wait that both objects satisfy reports the lower
        // index.
        PVOID objects[2] = {mutex, &mEvent};
        const NTSTATUS status =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
        if (status == STATUS_WAIT_0 || status == STATUS_ABANDONED_WAIT_0) {
            // Codes posted meanwhile are found by the loop, which reads the FIFO before it waits.
            return true;
        }
        if (status != STATUS_WAIT_1) return false;
        // Clear first, test second: stop sets the flag before it signals, so a signal wiped here
        // has its flag already visible, and a later one ends the next wait.
        KeClearEvent(&mEvent);
        if (mStop) return false;
    }
}

void WorkQueueThread::threadMain(PVOID context) {
    auto* self = static_cast<WorkQueueThread*>(context);
    if (self->mHandler) self->loop();
    PsTerminateSystemThread(STATUS_SUCCESS);
}

void WorkQueueThread::loop() {
    while (!mStop) {
        uint8_t code = 0;
        if (mFifo.read(&code, 1) == 1) {
            mHandler(code, mContext);
            continue;
        }
        // A code is written before its signal, so a signal wiped by the clear below belongs to a
        // code that the next read finds.
        const NTSTATUS status = KeWaitForSingleObject(&mEvent, UserRequest, UserMode, FALSE, nullptr);
        if (status == STATUS_SUCCESS)
            KeClearEvent(&mEvent);
        else
            mStop = 1;
    }
}
