// Internal to platform/win32: the state every wait, APC, message queue and thread shares.
//
// One process-wide lock guards all waitable state (events, mutexes, semaphores, thread exit, APC
// queues, message queues). Each thread has one CondVar on the clock; whatever may end a thread's
// wait (a signalled object, a queued APC, a posted message) notifies the CondVars of the threads
// that wait for it. Waits therefore follow virtual time and settle() sees them as blocked.
#pragma once

#include "platform/clock/Clock.h"
#include "platform/win32/Handles.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace win32 {

class Waitable;
class MutexObject;

namespace detail {

struct MessageQueue; // Window.cpp

using ApcRoutine = void (*)(ULONG_PTR);

struct ThreadState {
    DWORD id = 0;
    platform::CondVar cv;
    std::deque<std::pair<ApcRoutine, ULONG_PTR>> apcs;
    bool exited = false;
    DWORD exitCode = 259; // STILL_ACTIVE
    int priority = 0;
    std::vector<ThreadState*> exitWaitList;               // waiters on the thread's end
    std::vector<std::weak_ptr<MutexObject>> ownedMutexes; // abandoned when the thread ends
    std::vector<const Waitable*> pulses; // PulseEvent deliveries to this thread's current wait
    std::shared_ptr<MessageQueue> queue; // created on first use
};

// The lock that guards all of the above. Never destroyed.
std::mutex& dispatchLock();

// The calling thread's state; threads not made by CreateThread get one on first use.
ThreadState& currentThread();
std::shared_ptr<ThreadState> currentThreadShared();
// The calling thread's id; a thread without a state gets one later with this id. Allocates
// nothing, takes no lock.
DWORD currentThreadId();
std::shared_ptr<ThreadState> findThread(DWORD id); // dispatchLock held

// Makes `id` findable (before the thread runs, so that its id can be used at once).
void registerThreadState(const std::shared_ptr<ThreadState>& state);
// Makes `state` the calling thread's state (CreateThread's threads).
void bindCurrentThread(const std::shared_ptr<ThreadState>& state);
// Ends `state`: exit code, mutexes abandoned, windows dropped, waiters woken. Idempotent.
void finishThread(ThreadState& state, DWORD exitCode);

// A new thread id (multiples of 4, never 0).
DWORD newThreadId();

// Notifies every thread in `list`; dispatchLock held.
void wakeAll(const std::vector<ThreadState*>& list);

// Core wait: `objects` may be empty (a sleep). Returns a WAIT_* code; dispatchLock not held.
DWORD wait(const std::vector<std::shared_ptr<Waitable>>& objects, bool all, DWORD ms, bool alertable);

// Hook set by Window.cpp: drops the windows and timers of an ending thread (dispatchLock held;
// returns clock timers to cancel once the lock is released).
using ThreadEndHook = void (*)(ThreadState&, std::vector<uint64_t>& clockTimersToCancel);
void setThreadEndHook(ThreadEndHook hook);

} // namespace detail

// An object a thread can wait on. All members are called with dispatchLock held.
class Waitable : public KernelObject {
public:
    // True when a wait by `t` would be satisfied now. May take a claim that unprobe() returns.
    virtual bool ready(detail::ThreadState& t) = 0;
    // Satisfies the wait of `t` (ready() was true): WAIT_OBJECT_0 or WAIT_ABANDONED_0.
    virtual DWORD take(detail::ThreadState& t) = 0;
    // Gives back what ready() claimed when the wait was not satisfied after all (wait-all).
    virtual void unprobe(detail::ThreadState&) {}
    // True when the state can change without a notification (another process): waits poll.
    virtual bool polled() const { return false; }
    virtual std::vector<detail::ThreadState*>& waitList() { return waiters_; }

protected:
    void wakeWaiters() { detail::wakeAll(waitList()); }

private:
    std::vector<detail::ThreadState*> waiters_;
};

} // namespace win32
