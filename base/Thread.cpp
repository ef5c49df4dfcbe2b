/*
 * Runs an object's body on a system thread: threadEntry passes the object to startRoutine, which
 * stores the result before it raises the done and finished flags, so whoever sees a flag can read
 * the result.
 */
#include "base/Thread.h"

#include "platform/win32/Thread.h"

namespace Ardent::Threading {

Thread::~Thread() {
    wait();
    if (handle_) CloseHandle(handle_);
}

bool Thread::start() {
    if (handle_) return false;
    finished_ = false;
    handle_ = CreateThread(nullptr, 0, threadEntry, this, 0, &threadId_);
    return handle_ != nullptr;
}

DWORD Thread::startRoutine(LPVOID parameter) {
    auto* self = static_cast<Thread*>(parameter);
    self->result_ = 0;
    // A stop requested before the thread got this far skips the body and leaves the result 0.
    if (!self->stopRequested_) self->result_ = self->run();
    const int result = self->result_;
    self->done_ = true;
    self->finished_ = true;
    return static_cast<DWORD>(result);
}

DWORD Thread::threadEntry(LPVOID object) {
    return object ? startRoutine(object) : 0;
}

void Thread::wait() {
    if (handle_) WaitForSingleObject(handle_, INFINITE);
}

} // namespace Ardent::Threading
