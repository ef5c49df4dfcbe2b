/*
 * Creates and opens thread handles, and reads or changes the per-thread state behind them. A
 * started thread binds its ThreadState to itself, runs the caller's routine and hands the return
 * value to finishThread, while Thread objects in the handle table share ownership of that state.
 * Calls that take a handle first turn it into the state with stateOf, then touch priority, exit
 * data or the APC queue under dispatchLock.
 */
#include "platform/win32/Thread.h"

namespace {

const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The state behind a thread handle or the current-thread pseudo handle.
std::shared_ptr<win32::detail::ThreadState> stateOf(HANDLE h) {
    // GetCurrentThread never inserts the pseudo handle in the table, so it has to be matched
    // before the lookup.
    if (h == kCurrentThread) return win32::detail::currentThreadShared();
    auto t = win32::lookupHandleAs<win32::Thread>(h);
    if (!t) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Aliasing pointer: it points at the state but owns the Thread object, so the state outlives a
    // close of the handle during the call.
    return std::shared_ptr<win32::detail::ThreadState>(t, &t->state());
}

// Accepts just the seven named levels; values between them, such as 3 or -3, are refused.
bool validPriority(int p) {
    switch (p) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (!start || (creationFlags & CREATE_SUSPENDED)) {
        SetLastError(ERROR_INVALID_PARAMETER); // nothing here starts threads suspended
        return nullptr;
    }
    auto state = std::make_shared<win32::detail::ThreadState>();
    state->id = win32::detail::newThreadId();
    win32::detail::registerThreadState(state);
    // The handle and the registered id exist before the thread starts, so the routine can already
    // read *threadId.
    HANDLE h = win32::insertHandle(std::make_shared<win32::Thread>(state));
    if (threadId) *threadId = state->id;
    std::thread t = platform::startRegisteredThread([state, start, parameter] {
        win32::detail::bindCurrentThread(state);
        DWORD code = start(parameter);
        win32::detail::finishThread(*state, code);
    });
    t.detach();
    SetLastError(ERROR_SUCCESS);
    return h;
}

HANDLE OpenThread(DWORD, BOOL, DWORD threadId) {
    std::shared_ptr<win32::detail::ThreadState> s;
    {
        std::lock_guard<std::mutex> lk(win32::detail::dispatchLock());
        s = win32::detail::findThread(threadId);
    }
    if (!s) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return win32::insertHandle(std::make_shared<win32::Thread>(std::move(s)));
}

HANDLE GetCurrentThread() {
    return kCurrentThread;
}

DWORD GetCurrentThreadId() {
    return win32::detail::currentThreadId();
}

DWORD GetThreadId(HANDLE thread) {
    auto s = stateOf(thread);
    return s ? s->id : 0;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    auto s = stateOf(thread);
    if (!s) return FALSE;
    if (!validPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lk(win32::detail::dispatchLock());
    s->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    auto s = stateOf(thread);
    if (!s) return THREAD_PRIORITY_ERROR_RETURN;
    std::lock_guard<std::mutex> lk(win32::detail::dispatchLock());
    return s->priority;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto s = stateOf(thread);
    if (!s) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The flag and the code are read under one lock so that they belong together. A routine that
    // returned 259 looks like STILL_ACTIVE here.
    std::lock_guard<std::mutex> lk(win32::detail::dispatchLock());
    *exitCode = s->exited ? s->exitCode : STILL_ACTIVE;
    return TRUE;
}

DWORD QueueUserAPC(PAPCFUNC routine, HANDLE thread, ULONG_PTR data) {
    auto s = stateOf(thread);
    if (!s) return 0;
    if (!routine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lk(win32::detail::dispatchLock());
    if (s->exited) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    s->apcs.emplace_back(routine, data);
    // Lets a thread blocked in an alertable wait notice the new entry; without it the thread would
    // sleep on until something else woke it.
    s->cv.notifyAll();
    return 1;
}
