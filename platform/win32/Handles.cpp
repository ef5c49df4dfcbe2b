/*
 * Maps HANDLE values to shared kernel objects and keeps a last-error value for each thread.
 * Opening inserts an object under a fresh number, lookups hand out a shared pointer, and closing
 * takes the entry out and then tells the object. One mutex guards the table, and the objects'
 * close hooks run after it is released.
 */
#include "platform/win32/Handles.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <unordered_map>

namespace win32 {
namespace {

struct HandleTable {
    std::mutex m;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Open handles per object; an entry goes with the object's last handle, so a later object at
    // the same address starts from zero.
    std::unordered_map<const KernelObject*, size_t> handleCounts;
    // Numbers only count up, so a closed handle does not come to name a newer object.
    uintptr_t next = 0x100;  // multiples of 4, like Windows
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;  // outlives static destructors of other objects
    return *t;
}

thread_local DWORD tlsLastError = 0;

}  // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> obj) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    uintptr_t h = t.next;
    t.next += 4;
    // Counted before the move below, which leaves `obj` empty.
    ++t.handleCounts[obj.get()];
    t.objects.emplace(h, std::move(obj));
    return reinterpret_cast<HANDLE>(h);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE h) {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    return it == t.objects.end() ? nullptr : it->second;
}

bool removeHandle(HANDLE h) {
    // Declared outside the locked block: the object outlives its table entry, and its hooks and
    // possible destructor run unlocked, free to use the table.
    std::shared_ptr<KernelObject> obj;
    bool last = false;
    {
        auto& t = table();
        std::lock_guard<std::mutex> lk(t.m);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.objects.end()) return false;
        obj = std::move(it->second);
        t.objects.erase(it);
        auto c = t.handleCounts.find(obj.get());
        last = --c->second == 0;
        if (last) t.handleCounts.erase(c);
    }
    obj->handleClosed(h);
    if (last) obj->lastHandleClosed();
    return true;
}

size_t openHandleCount() {
    auto& t = table();
    std::lock_guard<std::mutex> lk(t.m);
    return t.objects.size();
}

}  // namespace win32

namespace {
// The pseudo handle of the current process, as on Windows.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}  // namespace

BOOL CloseHandle(HANDLE h) {
    if (!win32::removeHandle(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD, BOOL, DWORD options) {
    if (sourceProcess != kCurrentProcess || targetProcess != kCurrentProcess || !target) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto obj = win32::lookupHandle(source);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = win32::insertHandle(obj);
    // The new handle is already in, so a sole handle's count goes 1, 2, 1 and lastHandleClosed
    // does not fire.
    if (options & DUPLICATE_CLOSE_SOURCE) win32::removeHandle(source);
    return TRUE;
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }
// getpid is a system call and the flight recorder asks on the audio thread: the id is kept, and
// forgotten in a forked child.
DWORD GetCurrentProcessId() {
    static std::atomic<pid_t> pid{0};
    static const bool forgetsInChild =
        pthread_atfork(nullptr, nullptr, [] { pid.store(0, std::memory_order_relaxed); }) == 0;
    (void)forgetsInChild;
    // Zero means not known yet; threads racing here store the same id.
    pid_t p = pid.load(std::memory_order_relaxed);
    if (p == 0) {
        p = getpid();
        pid.store(p, std::memory_order_relaxed);
    }
    return static_cast<DWORD>(p);
}
DWORD GetLastError() { return win32::tlsLastError; }
void SetLastError(DWORD error) { win32::tlsLastError = error; }
