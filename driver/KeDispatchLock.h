// The per-call guards of the dispatch routines. KeDispatchLock counts one outstanding I/O of the
// device and, at PASSIVE_LEVEL, holds its dispatch mutex, so that creates, closes, I/O controls, PnP,
// power and the worker run one at a time per device; KeDispatchIOIncDec only counts (for requests
// that arrive at raised IRQL). Both give back what they took when they go out of scope.
#pragma once

#include "platform/kernel/Ke.h"

class HVKernelDevice;

class KeDispatchLock {
public:
    KeDispatchLock() = default;
    ~KeDispatchLock() { unlock(); }
    KeDispatchLock(const KeDispatchLock&) = delete;
    KeDispatchLock& operator=(const KeDispatchLock&) = delete;

    // STATUS_SUCCESS when the caller may go on: the mutex is held, or the IRQL is raised and only
    // the I/O is counted. When the wait for the mutex fails, its status (STATUS_UNSUCCESSFUL for a
    // wait that ended without error): the I/O stays counted and the caller fails its request rather
    // than run unserialised. A null device or a second lock on this object is refused with a trace
    // and takes nothing.
    NTSTATUS lock(HVKernelDevice* device, const char* label);
    // Releases the mutex if held, then gives back the I/O count; both are forgotten.
    void unlock();

    // The wait used for the mutex (a non-alertable wait with the given timeout, null: none).
    // Tests put a failing one in its place.
    using MutexWait = NTSTATUS (*)(PKMUTEX mutex, PLARGE_INTEGER timeout);
    static MutexWait setMutexWait(MutexWait wait);

private:
    PKMUTEX mpMutex = nullptr;
    HVKernelDevice* mpDevice = nullptr;
};

class KeDispatchIOIncDec {
public:
    KeDispatchIOIncDec() = default;
    ~KeDispatchIOIncDec() { unlock(); }
    KeDispatchIOIncDec(const KeDispatchIOIncDec&) = delete;
    KeDispatchIOIncDec& operator=(const KeDispatchIOIncDec&) = delete;

    void lock(HVKernelDevice* device, const char* label);
    void unlock();

private:
    HVKernelDevice* mpDevice = nullptr;
};
