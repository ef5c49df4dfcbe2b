// Locks whose holders keep them for a few instructions and never wait under them, taken as a
// kernel takes a spin lock: by trying for a while before sleeping, so that a request passing
// through sleeps only when a holder was preempted or is slow. For the stand-ins' own locks on the
// request path (the dispatcher's, the pool's, the USB stack's), not for drivers.
#pragma once

#include <mutex>

namespace platform::kernel {

// The lock of `m` when a holder gives it up within some microseconds of trying; not held otherwise.
template <class Mutex> std::unique_lock<Mutex> tryHoldBriefly(Mutex& m) {
    for (int i = 0; i < 4096; ++i) {
        if (m.try_lock()) return std::unique_lock<Mutex>(m, std::adopt_lock);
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
