// What a thread costs others while it runs: the heap allocations it makes (malloc and operator new
// alike), the mutex locks it takes, with those that found the mutex held and had to wait, the spin
// locks it takes and waits for, and a few system calls; what happens inside DeviceIoControl is
// counted apart (platform/win32). A thread counts only while it watches itself; every other thread
// runs as usual. The counting lives in ThreadCostWatch.cpp, which replaces the heap's and the
// mutex's entry points of the program that links it (the sanitizers' allocation hooks under ASan
// and TSan), so only the programs that ask for it list that file among their sources.
#pragma once

#include <cstdint>

namespace testsupport {

struct ThreadCosts {
    struct Counts {
        uint64_t allocations = 0;
        uint64_t locks = 0;       // pthread_mutex_lock calls (a try-lock is not one)
        uint64_t lockWaits = 0;   // of those, the ones that found the mutex held
        uint64_t systemCalls = 0; // getpid, madvise, process_vm_readv, mprotect, sched_yield, sleeps
        uint64_t tryLocks = 0;    // pthread_mutex_trylock calls
        // Futex calls: a lock that waited, an unlock or a condition's signal that had a waiter to
        // wake, and the futex calls made through syscall (the standard library's atomic waits).
        uint64_t futexCalls = 0;
        // Spin locks taken (platform/clock/SpinWatch.h), those of them found held, and
        // sched_yield calls (also among the system calls): waits no lock or futex count sees.
        uint64_t spinLocks = 0;
        uint64_t spinWaits = 0;
        uint64_t yields = 0;

        Counts& operator+=(const Counts& o) {
            allocations += o.allocations;
            locks += o.locks;
            lockWaits += o.lockWaits;
            systemCalls += o.systemCalls;
            tryLocks += o.tryLocks;
            futexCalls += o.futexCalls;
            spinLocks += o.spinLocks;
            spinWaits += o.spinWaits;
            yields += o.yields;
            return *this;
        }
    };
    Counts own;        // the thread's own code
    Counts ioControls; // inside DeviceIoControl: the kernel's share on Windows

    ThreadCosts& operator+=(const ThreadCosts& o) {
        own += o.own;
        ioControls += o.ioControls;
        return *this;
    }
};

// Starts counting on the calling thread from zero; with `traceFirst`, the first allocation and
// the first lock of each share print their call stack on standard error (under the sanitizer).
void watchThisThread(bool traceFirst = false);
// Stops counting on the calling thread; what it counted since watchThisThread.
ThreadCosts stopWatchingThisThread();
// While the calling thread watches itself, `hook(context)` runs on it each time one of its locks
// finds the mutex held, or a spin lock its holder, before it waits: a test can let the holder go
// rather than hang. Null: none.
void onLockWait(void (*hook)(void*), void* context);

} // namespace testsupport
