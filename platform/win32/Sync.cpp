#include "platform/win32/Sync.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace win32 {
namespace detail {
namespace {

struct ThreadTable {
    std::unordered_map<DWORD, std::weak_ptr<ThreadState>> byId;
    // States made by another thread's look-up for a thread that had only its id: kept here until
    // that thread takes its state over.
    std::unordered_map<DWORD, std::shared_ptr<ThreadState>> unclaimed;
};

ThreadTable& threads() {
    static ThreadTable* t = new ThreadTable; // guarded by dispatchLock; never destroyed
    return *t;
}

std::atomic<ThreadEndHook> gThreadEndHook{nullptr};

// The calling thread's state and id as plain values: reading them costs a host's thread nothing
// (no allocation, no lock, no exit handler), so that a thread that only asks for its id, as a host's
// audio thread does in its first call, gets it for free. Initial-exec: no lazy block to allocate.
__attribute__((tls_model("initial-exec"))) thread_local ThreadState* tlsState = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local DWORD tlsId = 0;

// Ends the thread's state when a thread that CreateThread did not make goes away.
struct CurrentThreadHolder {
    std::shared_ptr<ThreadState> state;
    ~CurrentThreadHolder() {
        if (!state) return;
        finishThread(*state, 0);
        tlsState = nullptr;
    }
};

thread_local CurrentThreadHolder tlsThread;

// The ids handed to threads that asked only for their id, so that a look-up by id finds them as it
// finds any thread (claimed without a lock or an allocation; never given back, as ids are never
// reused). Beyond the table's end, a thread gets its state with its id.
constexpr size_t kBareIds = 4096;
std::atomic<DWORD> gBareIds[kBareIds];
std::atomic<size_t> gBareCount{0};

// A thread with a bare id learns of its end through a key of its own: the first keys' values live
// in the thread's descriptor, so setting one allocates nothing. Its end takes the id out of the
// table (a look-up then finds an ended thread, not a new one) and ends a state made for it meanwhile.
void bareThreadEnded(void* value);

struct BareKey {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, bareThreadEnded) == 0;
};

BareKey& bareKey() {
    static BareKey k;
    return k;
}

// Made at load, before any thread could ask for its id.
[[maybe_unused]] BareKey& gBareKeyAtLoad = bareKey();

bool isBareId(DWORD id) {
    const size_t n = std::min(gBareCount.load(std::memory_order_acquire), kBareIds);
    for (size_t i = 0; i < n; ++i)
        if (gBareIds[i].load(std::memory_order_acquire) == id) return true;
    return false;
}

void bindState(const std::shared_ptr<ThreadState>& s) {
    tlsThread.state = s;
    tlsId = s->id;
    tlsState = s.get();
}

void registerThread(const std::shared_ptr<ThreadState>& s) {
    threads().byId[s->id] = s;
}

} // namespace

std::mutex& dispatchLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

DWORD newThreadId() {
    static std::atomic<DWORD> next{0};
    return (next.fetch_add(1) + 1) * 4;
}

std::shared_ptr<ThreadState> currentThreadShared() {
    if (!tlsThread.state) {
        std::lock_guard<std::mutex> lk(dispatchLock());
        auto& unclaimed = threads().unclaimed;
        auto it = tlsId ? unclaimed.find(tlsId) : unclaimed.end();
        std::shared_ptr<ThreadState> s;
        if (it != unclaimed.end()) {
            s = std::move(it->second);
            unclaimed.erase(it);
        } else {
            s = std::make_shared<ThreadState>();
            // A thread that asked for its id before keeps it.
            s->id = tlsId ? tlsId : newThreadId();
            registerThread(s);
        }
        bindState(s);
    }
    return tlsThread.state;
}

ThreadState& currentThread() {
    if (!tlsState) currentThreadShared();
    return *tlsState;
}

DWORD currentThreadId() {
    if (ThreadState* s = tlsState) return s->id;
    if (tlsId != 0) return tlsId;
    const size_t slot = gBareCount.fetch_add(1, std::memory_order_acq_rel);
    if (slot >= kBareIds) return currentThread().id;
    const DWORD id = newThreadId();
    gBareIds[slot].store(id, std::memory_order_release);
    tlsId = id;
    if (bareKey().made) pthread_setspecific(bareKey().key, reinterpret_cast<void*>(uintptr_t(slot) + 1));
    return id;
}

namespace {
void bareThreadEnded(void* value) {
    const size_t slot = reinterpret_cast<uintptr_t>(value) - 1;
    if (slot >= kBareIds) return;
    std::shared_ptr<ThreadState> unclaimed;
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        const DWORD id = gBareIds[slot].exchange(0, std::memory_order_acq_rel);
        auto& waiting = threads().unclaimed;
        if (auto it = waiting.find(id); id != 0 && it != waiting.end()) {
            unclaimed = std::move(it->second);
            waiting.erase(it);
        }
    }
    if (unclaimed) finishThread(*unclaimed, 0);
}
} // namespace

std::shared_ptr<ThreadState> findThread(DWORD id) {
    auto& t = threads().byId;
    auto it = t.find(id);
    if (it == t.end()) {
        // A thread that had only its id: its state is made now and waits for it to take it.
        if (id == 0 || !isBareId(id)) return nullptr;
        auto s = std::make_shared<ThreadState>();
        s->id = id;
        registerThread(s);
        // A thread that names itself takes its state at once, so that its end is seen: a state
        // left waiting for a thread that ended would take calls nobody runs.
        if (id == tlsId && !tlsState)
            bindState(s);
        else
            threads().unclaimed[id] = s;
        return s;
    }
    auto s = it->second.lock();
    if (!s || s->exited) return nullptr;
    return s;
}

void registerThreadState(const std::shared_ptr<ThreadState>& state) {
    std::lock_guard<std::mutex> lk(dispatchLock());
    registerThread(state);
}

void bindCurrentThread(const std::shared_ptr<ThreadState>& state) {
    bindState(state);
}

void finishThread(ThreadState& state, DWORD exitCode) {
    std::vector<std::shared_ptr<MutexObject>> owned;
    std::vector<uint64_t> timers;
    {
        std::lock_guard<std::mutex> lk(dispatchLock());
        if (state.exited) return;
        state.exited = true;
        state.exitCode = exitCode;
        state.apcs.clear();
        for (auto& w : state.ownedMutexes)
            if (auto m = w.lock()) owned.push_back(std::move(m));
        state.ownedMutexes.clear();
        for (auto& m : owned)
            m->abandonLocked(); // before anyone sees the thread ended
        if (auto hook = gThreadEndHook.load()) hook(state, timers);
        threads().byId.erase(state.id);
        wakeAll(state.exitWaitList);
    }
    for (auto id : timers)
        platform::Clock::get().cancelTimer(id);
}

void setThreadEndHook(ThreadEndHook hook) {
    gThreadEndHook.store(hook);
}

void wakeAll(const std::vector<ThreadState*>& list) {
    for (auto* t : list)
        t->cv.notifyAll();
}

namespace {

// Runs every queued APC of `t`; the lock is released around each call.
void runApcs(ThreadState& t, std::unique_lock<std::mutex>& lk) {
    while (!t.apcs.empty()) {
        auto [fn, arg] = t.apcs.front();
        t.apcs.pop_front();
        lk.unlock();
        fn(arg);
        lk.lock();
    }
}

// Index of the object that satisfies the wait (wait-any) or 0 (wait-all); -1 when none does.
int trySatisfy(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, ThreadState& t,
               DWORD& result) {
    if (objects.empty()) return -1;
    if (!all) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->ready(t)) {
                result = objects[i]->take(t) + static_cast<DWORD>(i);
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    size_t probed = 0;
    for (; probed < objects.size(); ++probed)
        if (!objects[probed]->ready(t)) break;
    if (probed < objects.size()) {
        for (size_t i = 0; i < probed; ++i)
            objects[i]->unprobe(t);
        return -1;
    }
    bool abandoned = false;
    for (auto& o : objects)
        abandoned |= o->take(t) == WAIT_ABANDONED_0;
    result = abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
    return 0;
}

} // namespace

DWORD wait(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, DWORD ms, bool alertable) {
    auto self = currentThreadShared();
    ThreadState& t = *self;
    platform::Clock& clock = platform::Clock::get();
    const platform::Deadline deadline =
        ms == INFINITE ? platform::kNoDeadline : clock.deadlineAfter(std::chrono::milliseconds(ms));
    const bool polled = std::any_of(objects.begin(), objects.end(), [](auto& o) { return o->polled(); });

    std::unique_lock<std::mutex> lk(dispatchLock());
    bool listed = false;
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        if (trySatisfy(objects, all, t, result) >= 0) break;
        if (alertable && !t.apcs.empty()) {
            runApcs(t, lk);
            result = WAIT_IO_COMPLETION;
            break;
        }
        if (clock.nowNs() >= deadline) {
            result = WAIT_TIMEOUT;
            break;
        }
        if (!listed) {
            for (auto& o : objects)
                o->waitList().push_back(&t);
            listed = true;
        }
        platform::Deadline until = deadline;
        if (polled) until = std::min(until, clock.deadlineAfter(std::chrono::milliseconds(1)));
        t.cv.waitOnce(lk, until);
    }
    if (listed) {
        for (auto& o : objects) {
            auto& l = o->waitList();
            auto it = std::find(l.begin(), l.end(), &t);
            if (it != l.end()) l.erase(it);
        }
    }
    t.pulses.clear();
    return result;
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
std::shared_ptr<Event> Event::create(bool manualReset, bool initialState) {
    return std::make_shared<Event>(manualReset, initialState);
}

void Event::set() {
    std::lock_guard<std::mutex> lk(detail::dispatchLock());
    signalled_ = true;
    wakeWaiters();
}

void Event::reset() {
    std::lock_guard<std::mutex> lk(detail::dispatchLock());
    signalled_ = false;
}

void Event::pulse() {
    std::lock_guard<std::mutex> lk(detail::dispatchLock());
    for (auto* t : waitList()) {
        t->pulses.push_back(this);
        t->cv.notifyAll();
        if (!manual_) break;
    }
    signalled_ = false;
}

bool Event::isSet() const {
    std::lock_guard<std::mutex> lk(detail::dispatchLock());
    return signalled_;
}

bool Event::ready(detail::ThreadState& t) {
    return signalled_ || std::find(t.pulses.begin(), t.pulses.end(), this) != t.pulses.end();
}

DWORD Event::take(detail::ThreadState& t) {
    auto it = std::find(t.pulses.begin(), t.pulses.end(), this);
    if (it != t.pulses.end())
        t.pulses.erase(it);
    else if (!manual_)
        signalled_ = false;
    return WAIT_OBJECT_0;
}

// ---------------------------------------------------------------------------------------------
bool Semaphore::release(LONG n, LONG* previous) {
    std::lock_guard<std::mutex> lk(detail::dispatchLock());
    if (n <= 0 || n > max_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    wakeWaiters();
    return true;
}

DWORD Semaphore::take(detail::ThreadState&) {
    --count_;
    return WAIT_OBJECT_0;
}

// ---------------------------------------------------------------------------------------------
bool MutexObject::ready(detail::ThreadState& t) {
    if (owner_ == &t) return true;
    if (owner_) return false;
    if (claimed_) return true;
    bool wasAbandoned = false;
    if (!claimAcrossProcesses(wasAbandoned)) return false;
    claimed_ = true;
    claimAbandoned_ = wasAbandoned;
    return true;
}

DWORD MutexObject::take(detail::ThreadState& t) {
    if (owner_ == &t) {
        ++count_;
        return WAIT_OBJECT_0;
    }
    owner_ = &t;
    count_ = 1;
    markOwnedAcrossProcesses();
    t.ownedMutexes.push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
    const bool abandoned = abandoned_ || claimAbandoned_;
    abandoned_ = claimAbandoned_ = false;
    return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

void MutexObject::unprobe(detail::ThreadState&) {
    if (owner_ || !claimed_) return;
    releaseAcrossProcesses(!claimAbandoned_);
    claimed_ = false;
}

bool MutexObject::release() {
    auto& t = detail::currentThread(); // before the lock: a first call takes it
    std::lock_guard<std::mutex> lk(detail::dispatchLock());
    if (owner_ != &t) return false;
    if (--count_ > 0) return true;
    owner_ = nullptr;
    auto& owned = t.ownedMutexes;
    owned.erase(std::remove_if(owned.begin(), owned.end(),
                               [this](auto& w) {
                                   auto p = w.lock();
                                   return !p || p.get() == this;
                               }),
                owned.end());
    releaseAcrossProcesses(true);
    claimed_ = false;
    wakeWaiters();
    return true;
}

DWORD MutexObject::acquireNow() {
    auto self = detail::currentThreadShared();
    std::lock_guard<std::mutex> lk(detail::dispatchLock());
    if (!ready(*self)) return WAIT_TIMEOUT;
    return take(*self);
}

void MutexObject::abandonLocked() {
    if (!owner_ || !owner_->exited) return;
    owner_ = nullptr;
    count_ = 0;
    abandoned_ = !marksAbandonment();
    releaseAcrossProcesses(false); // other processes see the owned mark of a dead owner
    claimed_ = false;
    wakeWaiters();
}

// ---------------------------------------------------------------------------------------------
bool queueUserApc(DWORD threadId, void (*fn)(ULONG_PTR), ULONG_PTR arg) {
    if (!fn) return false;
    std::lock_guard<std::mutex> lk(detail::dispatchLock());
    auto t = detail::findThread(threadId);
    if (!t) return false;
    t->apcs.emplace_back(fn, arg);
    t->cv.notifyAll();
    return true;
}

namespace {

struct NamedEvents {
    std::mutex m;
    std::map<std::string, std::weak_ptr<Event>> byName;
};

NamedEvents& namedEvents() {
    static NamedEvents* n = new NamedEvents;
    return *n;
}

template <class T> std::shared_ptr<T> objectOf(HANDLE h) {
    auto o = lookupHandleAs<T>(h);
    if (!o) SetLastError(ERROR_INVALID_HANDLE);
    return o;
}

DWORD waitHandles(DWORD count, const HANDLE* handles, bool all, DWORD ms, bool alertable) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    for (DWORD i = 0; i < count; ++i) {
        auto o = objectOf<Waitable>(handles[i]);
        if (!o) return WAIT_FAILED;
        if (all && std::find(objects.begin(), objects.end(), o) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(o));
    }
    return detail::wait(objects, all, ms, alertable);
}

} // namespace
} // namespace win32

using namespace win32;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_SUCCESS);
        return insertHandle(Event::create(manualReset != FALSE, initialState != FALSE));
    }
    // Named events are shared within the process only; nothing here needs them across processes.
    auto& n = namedEvents();
    std::lock_guard<std::mutex> lk(n.m);
    if (auto e = n.byName[name].lock()) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return insertHandle(e);
    }
    auto e = Event::create(manualReset != FALSE, initialState != FALSE);
    n.byName[name] = e;
    SetLastError(ERROR_SUCCESS);
    return insertHandle(e);
}

BOOL SetEvent(HANDLE h) {
    auto e = objectOf<Event>(h);
    if (!e) return FALSE;
    e->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    auto e = objectOf<Event>(h);
    if (!e) return FALSE;
    e->reset();
    return TRUE;
}

BOOL PulseEvent(HANDLE h) {
    auto e = objectOf<Event>(h);
    if (!e) return FALSE;
    e->pulse();
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return insertHandle(std::make_shared<Semaphore>(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previousCount) {
    auto s = objectOf<Semaphore>(h);
    if (!s) return FALSE;
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!s->release(releaseCount, previousCount)) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    return waitHandles(1, &h, false, ms, false);
}
DWORD WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL alertable) {
    return waitHandles(1, &h, false, ms, alertable != FALSE);
}
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    return waitHandles(count, handles, waitAll != FALSE, ms, false);
}
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, BOOL alertable) {
    return waitHandles(count, handles, waitAll != FALSE, ms, alertable != FALSE);
}

void Sleep(DWORD ms) {
    detail::wait({}, false, ms, false);
}

DWORD SleepEx(DWORD ms, BOOL alertable) {
    return detail::wait({}, false, ms, alertable != FALSE) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

// ---------------------------------------------------------------------------------------------
namespace {

struct CriticalSectionImpl {
    std::mutex m;
    platform::CondVar cv;
    DWORD owner = 0;
    unsigned count = 0;
};

CriticalSectionImpl& implOf(LPCRITICAL_SECTION cs) {
    return *static_cast<CriticalSectionImpl*>(cs->impl);
}

} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    cs->impl = new CriticalSectionImpl;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
    InitializeCriticalSection(cs);
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    auto& c = implOf(cs);
    const DWORD me = detail::currentThread().id;
    std::unique_lock<std::mutex> lk(c.m);
    if (c.owner != me) c.cv.wait(lk, [&] { return c.owner == 0; });
    c.owner = me;
    ++c.count;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    auto& c = implOf(cs);
    const DWORD me = detail::currentThread().id;
    std::lock_guard<std::mutex> lk(c.m);
    if (c.owner != 0 && c.owner != me) return FALSE;
    c.owner = me;
    ++c.count;
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    auto& c = implOf(cs);
    std::lock_guard<std::mutex> lk(c.m);
    if (c.owner != detail::currentThread().id || c.count == 0) return; // not the owner: ignored
    if (--c.count == 0) {
        c.owner = 0;
        c.cv.notifyAll();
    }
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete static_cast<CriticalSectionImpl*>(cs->impl);
    cs->impl = nullptr;
}
