// Threads: every CreateThread thread is a registered clock thread, so settle() counts it. Priorities
// are recorded, not applied: the stand-in runs on ordinary Linux threads.
#pragma once

#include "platform/win32/Sync.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

inline constexpr DWORD THREAD_ALL_ACCESS = 0x1FFFFF;

namespace win32 {

// A handle's view of one thread; signalled when the thread has ended.
class Thread : public Waitable {
public:
    explicit Thread(std::shared_ptr<detail::ThreadState> state) : state_(std::move(state)) {}
    const char* typeName() const override { return "Thread"; }
    DWORD id() const { return state_->id; }
    detail::ThreadState& state() { return *state_; }

    bool ready(detail::ThreadState&) override { return state_->exited; }
    DWORD take(detail::ThreadState&) override { return WAIT_OBJECT_0; }
    std::vector<detail::ThreadState*>& waitList() override { return state_->exitWaitList; }

private:
    std::shared_ptr<detail::ThreadState> state_;
};

} // namespace win32

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// A handle for a running thread of this process (for example one that CreateThread did not make).
HANDLE OpenThread(DWORD desiredAccess, BOOL inheritHandle, DWORD threadId);
// The pseudo handle of the calling thread; accepted by the calls below and by QueueUserAPC.
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
DWORD GetThreadId(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
