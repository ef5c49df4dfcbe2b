// The counting behind ThreadCostWatch.h. The replaced entry points forward to the C library's own
// (found once, at start-up) and count only on a thread that watches itself; their per-thread state
// is initial-exec TLS, which takes no allocation to reach.
#include "tests/support/ThreadCostWatch.h"

#include "platform/clock/SpinWatch.h"
#include "platform/win32/DeviceIo.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#if defined(__has_feature)
// The sanitizers own the heap: their allocation hooks count it.
#if __has_feature(address_sanitizer)
#define ORVIX_WATCH_HOOKS 1
#endif
#if __has_feature(thread_sanitizer)
#define ORVIX_WATCH_HOOKS 1
#define ORVIX_WATCH_TSAN 1
#endif
#endif
#ifdef ORVIX_WATCH_HOOKS
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

struct Watch {
    bool on;
    bool trace;
    bool inside; // a count being traced: what the tracing does is not counted
    testsupport::ThreadCosts costs;
    void (*waitHook)(void*);
    void* waitContext;
};
__attribute__((tls_model("initial-exec"))) thread_local Watch tWatch{};

testsupport::ThreadCosts::Counts& counts() {
    return win32::deviceIoControlDepth() > 0 ? tWatch.costs.ioControls : tWatch.costs.own;
}

// Prints the stack of the first fault of each share, the thread's own and the kernel's.
void trace(bool first) {
#ifdef ORVIX_WATCH_HOOKS
    if (!first || !tWatch.trace || tWatch.inside) return;
    tWatch.inside = true;
    __sanitizer_print_stack_trace();
    tWatch.inside = false;
#else
    // Offsets into each object, for addr2line.
    if (!first || !tWatch.trace || tWatch.inside) return;
    tWatch.inside = true;
    void* frames[32];
    const int n = backtrace(frames, 32);
    for (int i = 0; i < n; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) && info.dli_fname)
            std::fprintf(stderr, "    #%d %s +0x%zx\n", i, info.dli_fname,
                         size_t(static_cast<char*>(frames[i]) - static_cast<char*>(info.dli_fbase)) - 1);
    }
    std::fprintf(stderr, "\n");
    tWatch.inside = false;
#endif
}

void countAllocation() {
    if (!tWatch.on || tWatch.inside) return;
    trace(counts().allocations++ == 0);
}

void countFutex() {
    if (!tWatch.on || tWatch.inside) return;
    trace(counts().futexCalls++ == 0);
}

void countSystemCall() {
    if (tWatch.on && !tWatch.inside) ++counts().systemCalls;
}

// Under the thread sanitizer the next one is its interceptor, which must see every lock to order the
// threads that take it; elsewhere the C library's.
template <class F> F nextSymbol(const char* name) {
#ifdef ORVIX_WATCH_TSAN
    char interceptor[64];
    std::snprintf(interceptor, sizeof interceptor, "__interceptor_%s", name);
    if (void* f = dlsym(RTLD_DEFAULT, interceptor)) return reinterpret_cast<F>(f);
#endif
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using LockFn = int (*)(pthread_mutex_t*);
using SignalFn = int (*)(pthread_cond_t*);
using SyscallFn = long (*)(long, long, long, long, long, long, long);
using PidFn = pid_t (*)();
using AdviseFn = int (*)(void*, size_t, int);
using VmReadFn = ssize_t (*)(pid_t, const iovec*, unsigned long, const iovec*, unsigned long, unsigned long);
using YieldFn = int (*)();
using SleepFn = int (*)(const timespec*, timespec*);
using ClockSleepFn = int (*)(clockid_t, int, const timespec*, timespec*);

struct Next {
    LockFn lock = nextSymbol<LockFn>("pthread_mutex_lock");
    LockFn tryLock = nextSymbol<LockFn>("pthread_mutex_trylock");
    LockFn unlock = nextSymbol<LockFn>("pthread_mutex_unlock");
    SignalFn signal = nextSymbol<SignalFn>("pthread_cond_signal");
    SignalFn broadcast = nextSymbol<SignalFn>("pthread_cond_broadcast");
    SyscallFn syscall = nextSymbol<SyscallFn>("syscall");
    PidFn getpid = nextSymbol<PidFn>("getpid");
    AdviseFn madvise = nextSymbol<AdviseFn>("madvise");
    AdviseFn mprotect = nextSymbol<AdviseFn>("mprotect");
    VmReadFn vmRead = nextSymbol<VmReadFn>("process_vm_readv");
    YieldFn yield = nextSymbol<YieldFn>("sched_yield");
    SleepFn sleep = nextSymbol<SleepFn>("nanosleep");
    ClockSleepFn clockSleep = nextSymbol<ClockSleepFn>("clock_nanosleep");
};
// Found before main; a call that comes earlier still (a static constructor) looks it up itself.
Next gNext;

// Whether the C library will call the kernel to wake a waiter as it lets `mutex` go (its lock word
// marks waiters: 2 for a plain mutex, the waiters bit for a priority-inheriting one).
bool unlockWakes(const pthread_mutex_t* mutex) {
    const int word = mutex->__data.__lock;
    constexpr int kPriorityInherit = 32;
    return (mutex->__data.__kind & kPriorityInherit) ? (unsigned(word) & 0x80000000u) != 0 : word > 1;
}

// Whether a condition has a waiter for a signal to wake (the waiters' count above its flag bits).
bool hasCondWaiters(const pthread_cond_t* cond) {
    return (cond->__data.__wrefs >> 3) != 0;
}

void onSpin(platform::spin::Event event) {
    if (!tWatch.on || tWatch.inside) return;
    testsupport::ThreadCosts::Counts& c = counts();
    if (event == platform::spin::Event::Taken) {
        trace(c.spinLocks++ == 0);
        return;
    }
    trace(c.spinWaits++ == 0);
    if (tWatch.waitHook) {
        tWatch.inside = true;
        tWatch.waitHook(tWatch.waitContext);
        tWatch.inside = false;
    }
}
[[maybe_unused]] const bool kSpinWatched = (platform::spin::setWatcher(onSpin), true);

#ifdef ORVIX_WATCH_HOOKS
void onMalloc(const volatile void*, size_t) {
    countAllocation();
}
void onFree(const volatile void*) {}
[[maybe_unused]] const bool kHooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
#endif

} // namespace

namespace testsupport {

void watchThisThread(bool traceFirst) {
    tWatch.costs = {};
    tWatch.trace = traceFirst;
    tWatch.on = true;
}

ThreadCosts stopWatchingThisThread() {
    tWatch.on = false;
    return tWatch.costs;
}

void onLockWait(void (*hook)(void*), void* context) {
    tWatch.waitHook = hook;
    tWatch.waitContext = context;
}

} // namespace testsupport

extern "C" {

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    LockFn lock = gNext.lock ? gNext.lock : nextSymbol<LockFn>("pthread_mutex_lock");
    if (!tWatch.on || tWatch.inside) return lock(mutex);
    testsupport::ThreadCosts::Counts& c = counts();
    trace(c.locks++ == 0);
    LockFn tryLock = gNext.tryLock ? gNext.tryLock : nextSymbol<LockFn>("pthread_mutex_trylock");
    if (tryLock(mutex) == 0) return 0;
    ++c.lockWaits;
    countFutex();
    if (tWatch.waitHook) {
        tWatch.inside = true;
        tWatch.waitHook(tWatch.waitContext);
        tWatch.inside = false;
    }
    return lock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    if (tWatch.on && !tWatch.inside) trace(counts().tryLocks++ == 0);
    return (gNext.tryLock ? gNext.tryLock : nextSymbol<LockFn>("pthread_mutex_trylock"))(mutex);
}

int pthread_mutex_unlock(pthread_mutex_t* mutex) {
    if (tWatch.on && !tWatch.inside && unlockWakes(mutex)) countFutex();
    return (gNext.unlock ? gNext.unlock : nextSymbol<LockFn>("pthread_mutex_unlock"))(mutex);
}

int pthread_cond_signal(pthread_cond_t* cond) {
    if (tWatch.on && !tWatch.inside && hasCondWaiters(cond)) countFutex();
    return (gNext.signal ? gNext.signal : nextSymbol<SignalFn>("pthread_cond_signal"))(cond);
}

int pthread_cond_broadcast(pthread_cond_t* cond) {
    if (tWatch.on && !tWatch.inside && hasCondWaiters(cond)) countFutex();
    return (gNext.broadcast ? gNext.broadcast : nextSymbol<SignalFn>("pthread_cond_broadcast"))(cond);
}

// Like glibc's own syscall, this reads six arguments whatever the caller passed: a call with fewer
// (the guard of a function-local static waits with four) leaves the last one to be read from the
// caller's stack, where the address sanitizer may have put a red zone.
__attribute__((no_sanitize("address"))) long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& v : a)
        v = va_arg(args, long);
    va_end(args);
    if (number == SYS_futex) countFutex();
    SyscallFn next = gNext.syscall ? gNext.syscall : nextSymbol<SyscallFn>("syscall");
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

pid_t getpid() {
    countSystemCall();
    return (gNext.getpid ? gNext.getpid : nextSymbol<PidFn>("getpid"))();
}

int madvise(void* address, size_t length, int advice) {
    countSystemCall();
    return (gNext.madvise ? gNext.madvise : nextSymbol<AdviseFn>("madvise"))(address, length, advice);
}

int mprotect(void* address, size_t length, int protection) {
    countSystemCall();
    return (gNext.mprotect ? gNext.mprotect : nextSymbol<AdviseFn>("mprotect"))(address, length, protection);
}

ssize_t process_vm_readv(pid_t pid, const iovec* local, unsigned long localCount, const iovec* remote,
                         unsigned long remoteCount, unsigned long flags) {
    countSystemCall();
    return (gNext.vmRead ? gNext.vmRead : nextSymbol<VmReadFn>("process_vm_readv"))(
        pid, local, localCount, remote, remoteCount, flags);
}

int sched_yield() {
    countSystemCall();
    if (tWatch.on && !tWatch.inside) ++counts().yields;
    return (gNext.yield ? gNext.yield : nextSymbol<YieldFn>("sched_yield"))();
}

int nanosleep(const timespec* request, timespec* remaining) {
    countSystemCall();
    return (gNext.sleep ? gNext.sleep : nextSymbol<SleepFn>("nanosleep"))(request, remaining);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
    countSystemCall();
    return (gNext.clockSleep ? gNext.clockSleep
                             : nextSymbol<ClockSleepFn>("clock_nanosleep"))(clock, flags, request, remaining);
}

#ifndef ORVIX_WATCH_HOOKS
// Without the sanitizer the C library's heap is wrapped as an LD_PRELOAD counter would.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);

void* malloc(size_t bytes) {
    countAllocation();
    return __libc_malloc(bytes);
}
void* calloc(size_t count, size_t bytes) {
    countAllocation();
    return __libc_calloc(count, bytes);
}
void* realloc(void* block, size_t bytes) {
    countAllocation();
    return __libc_realloc(block, bytes);
}
void free(void* block) {
    __libc_free(block);
}
void* memalign(size_t alignment, size_t bytes) {
    countAllocation();
    return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(size_t alignment, size_t bytes) {
    countAllocation();
    return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** out, size_t alignment, size_t bytes) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    countAllocation();
    void* block = __libc_memalign(alignment, bytes);
    if (!block && bytes) return ENOMEM;
    *out = block;
    return 0;
}
void* valloc(size_t bytes) {
    countAllocation();
    return __libc_valloc(bytes);
}
void* pvalloc(size_t bytes) {
    countAllocation();
    return __libc_pvalloc(bytes);
}
#endif

} // extern "C"
