// Locks whose holders keep them for a few instructions and never wait under them, taken as a
// kernel takes a spin lock: by trying for a while before sleeping, so that a request passing
// through sleeps only when a holder was preempted or is slow. For the stand-ins' own locks on the
// request path (the dispatcher's, the pool's, the USB stack's), not for drivers. A kernel's spin
// lock holder cannot be preempted; here it can, so these locks lend a sleeping waiter's priority
// to their holder: a real-time caller then waits for the holder's few instructions, not for its
// turn behind every other thread of its priority.
#pragma once

#include "platform/clock/SpinWatch.h"

#include <pthread.h>

#include <mutex>
#include <type_traits>

namespace platform::kernel {

// Makes `m`, which no thread uses yet, lend the priority of a thread blocked on it to its holder.
template <class Mutex> Mutex& inheritingPriority(Mutex& m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    if constexpr (std::is_same_v<Mutex, std::recursive_mutex>) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_destroy(m.native_handle());
    pthread_mutex_init(m.native_handle(), &attr);
    pthread_mutexattr_destroy(&attr);
    return m;
}

// The lock of `m` when a holder gives it up within some microseconds of trying; not held otherwise.
template <class Mutex> std::unique_lock<Mutex> tryHoldBriefly(Mutex& m) {
    for (int i = 0; i < 4096; ++i) {
        if (m.try_lock()) return std::unique_lock<Mutex>(m, std::adopt_lock);
        if (i == 0) platform::spin::report(platform::spin::Event::Waited);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock<Mutex>(m, std::defer_lock);
}

// The lock of `m`, held on return; tries some microseconds before it blocks.
template <class Mutex> std::unique_lock<Mutex> holdBriefly(Mutex& m) {
    std::unique_lock<Mutex> lk = tryHoldBriefly(m);
    if (!lk.owns_lock()) lk.lock();
    return lk;
}

} // namespace platform::kernel
