#include "platform/win32/DeviceIo.h"

#include "platform/clock/Clock.h"
#include "platform/win32/DeviceBroker.h"
#include "platform/win32/Handles.h"

#include <atomic>
#include <string>

namespace {

constexpr LONG kStatusPending = 0x103;

class DeviceFile final : public win32::KernelObject {
public:
    DeviceFile(std::shared_ptr<win32::DeviceBroker> broker, uint64_t token)
        : broker_(std::move(broker)), token_(token) {}
    const char* typeName() const override { return "DeviceFile"; }
    void lastHandleClosed() override { broker_->closeFile(token_); }
    win32::DeviceBroker& broker() { return *broker_; }
    uint64_t token() const { return token_; }

private:
    std::shared_ptr<win32::DeviceBroker> broker_; // the kernel that opened the file
    uint64_t token_;
};

// Completion of overlapped requests: OVERLAPPED::Internal leaves STATUS_PENDING under this lock.
std::mutex& overlappedLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
platform::CondVar& overlappedDone() {
    static platform::CondVar* c = new platform::CondVar;
    return *c;
}

HANDLE eventOf(LPOVERLAPPED ov) {
    // The low bit of hEvent asks that no completion port be told; it is not part of the handle.
    return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(ov->hEvent) & ~uintptr_t(1));
}

} // namespace

HANDLE CreateFileA(LPCSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD,
                   HANDLE) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = name;
    if (path.rfind("\\\\?\\", 0) != 0 && path.rfind("\\\\.\\", 0) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto broker = win32::deviceBroker();
    if (!broker) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    uint64_t token = 0;
    LONG status = broker->openFile(path, token);
    if (status < 0) {
        SetLastError(win32::errorFromStatus(status));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return win32::insertHandle(std::make_shared<DeviceFile>(std::move(broker), token));
}

namespace win32 {
namespace {
thread_local int tIoControlDepth = 0;

struct InIoControl {
    InIoControl() { ++tIoControlDepth; }
    ~InIoControl() { --tIoControlDepth; }
};
} // namespace

int deviceIoControlDepth() {
    return tIoControlDepth;
}
} // namespace win32

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputLength, LPVOID output,
                     DWORD outputLength, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    const win32::InIoControl inside;
    auto file = win32::lookupHandleAs<DeviceFile>(device);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!overlapped) {
        // On the caller's stack: the completion sets it and notifies under its mutex, so the caller
        // cannot return while the completion still touches it.
        struct Result {
            std::mutex m;
            platform::CondVar cv;
            bool done = false;
            LONG status = 0;
            ULONG_PTR info = 0;
        } result;
        Result* r = &result;
        file->broker().deviceIoControl(file->token(), code, input, inputLength, output, outputLength,
                                       [r](LONG status, ULONG_PTR info) {
                                           std::lock_guard<std::mutex> lk(r->m);
                                           r->status = status;
                                           r->info = info;
                                           r->done = true;
                                           r->cv.notifyAll();
                                       });
        std::unique_lock<std::mutex> lk(r->m);
        r->cv.wait(lk, [&] { return r->done; });
        if (bytesReturned) *bytesReturned = static_cast<DWORD>(r->info);
        if (r->status < 0) {
            SetLastError(win32::errorFromStatus(r->status));
            return FALSE;
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    HANDLE event = eventOf(overlapped);
    {
        std::lock_guard<std::mutex> lk(overlappedLock());
        overlapped->Internal = static_cast<ULONG_PTR>(kStatusPending);
        overlapped->InternalHigh = 0;
    }
    if (event) ResetEvent(event);
    LONG status = file->broker().deviceIoControl(file->token(), code, input, inputLength, output,
                                                 outputLength, [overlapped, event](LONG s, ULONG_PTR info) {
                                                     {
                                                         std::lock_guard<std::mutex> lk(overlappedLock());
                                                         overlapped->InternalHigh = info;
                                                         overlapped->Internal =
                                                             static_cast<ULONG_PTR>(static_cast<ULONG>(s));
                                                     }
                                                     if (event) SetEvent(event);
                                                     overlappedDone().notifyAll();
                                                 });
    if (status == kStatusPending) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (bytesReturned) {
        std::lock_guard<std::mutex> lk(overlappedLock());
        *bytesReturned = static_cast<DWORD>(overlapped->InternalHigh);
    }
    if (status < 0) {
        SetLastError(win32::errorFromStatus(status));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait) {
    if (!overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    (void)file;
    std::unique_lock<std::mutex> lk(overlappedLock());
    auto pending = [&] { return overlapped->Internal == static_cast<ULONG_PTR>(kStatusPending); };
    if (pending()) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        overlappedDone().wait(lk, [&] { return !pending(); });
    }
    if (bytes) *bytes = static_cast<DWORD>(overlapped->InternalHigh);
    LONG status = static_cast<LONG>(static_cast<ULONG>(overlapped->Internal));
    if (status < 0) {
        SetLastError(win32::errorFromStatus(status));
        return FALSE;
    }
    return TRUE;
}
