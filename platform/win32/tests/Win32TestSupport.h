// Helpers for the win32 stand-in tests: run a lambda on a CreateThread thread.
#pragma once

#include "platform/win32/Thread.h"

#include <functional>
#include <memory>

namespace win32test {

// Starts `body` on a new win32 thread; returns its handle (closed by the caller).
inline HANDLE startThread(std::function<DWORD()> body, DWORD* id = nullptr) {
    auto* heap = new std::function<DWORD()>(std::move(body));
    return CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            std::unique_ptr<std::function<DWORD()>> f(static_cast<std::function<DWORD()>*>(p));
            return (*f)();
        },
        heap, 0, id);
}

// Waits for a thread and closes its handle; returns its exit code.
inline DWORD join(HANDLE thread) {
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

} // namespace win32test
