#include "platform/win32/DeviceIo.h"

#include "platform/clock/Clock.h"
#include "platform/win32/DeviceBroker.h"
#include "platform/win32/Handles.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr LONG kStatusPending = 0x103;

class DeviceFile;

// Device files by handle for the request path, which must not take the handle table's lock: every
// handle's creation and closing anywhere in the process takes that one. A slot names its handle
// while the handle is open; a request marks itself a user of the slot for as long as it takes to
// copy the file's pointer, and the closing of the handle waits for those users before it lets go.
struct FileSlot {
    static constexpr uintptr_t kBusy = 1; // being filled or emptied: no handle is 1
    std::atomic<uintptr_t> handle{0};
    std::atomic<int> users{0};
    std::shared_ptr<DeviceFile> file; // written only while `handle` is kBusy and no user is in
};
constexpr size_t kFileSlots = 64;
// Outlives static destructors, as the handle table does.
std::array<FileSlot, kFileSlots>& fileSlots() {
    static auto* slots = new std::array<FileSlot, kFileSlots>;
    return *slots;
}

// The file of `h` when a slot names it; null otherwise (the handle table then answers).
std::shared_ptr<DeviceFile> fileInSlot(HANDLE h) {
    const auto key = reinterpret_cast<uintptr_t>(h);
    for (FileSlot& slot : fileSlots()) {
        if (slot.handle.load(std::memory_order_acquire) != key) continue;
        slot.users.fetch_add(1);
        std::shared_ptr<DeviceFile> file;
        if (slot.handle.load() == key) file = slot.file;
        slot.users.fetch_sub(1);
        if (file) return file;
    }
    return nullptr;
}

// A full table only costs the handle's requests the slow way.
void putInSlot(HANDLE h, std::shared_ptr<DeviceFile> file) {
    for (FileSlot& slot : fileSlots()) {
        uintptr_t empty = 0;
        if (!slot.handle.compare_exchange_strong(empty, FileSlot::kBusy)) continue;
        slot.file = std::move(file);
        slot.handle.store(reinterpret_cast<uintptr_t>(h), std::memory_order_release);
        return;
    }
}

void takeFromSlot(HANDLE h) {
    for (FileSlot& slot : fileSlots()) {
        uintptr_t key = reinterpret_cast<uintptr_t>(h);
        if (!slot.handle.compare_exchange_strong(key, FileSlot::kBusy)) continue;
        while (slot.users.load() != 0)
            std::this_thread::yield();
        std::shared_ptr<DeviceFile> gone = std::move(slot.file);
        slot.handle.store(0, std::memory_order_release);
        return; // the file goes, with its last reference, outside the slot
    }
}

class DeviceFile final : public win32::KernelObject {
public:
    DeviceFile(std::shared_ptr<win32::DeviceBroker> broker, uint64_t token)
        : broker_(std::move(broker)), token_(token) {}
    const char* typeName() const override { return "DeviceFile"; }
    void handleClosed(HANDLE h) override { takeFromSlot(h); }
    void lastHandleClosed() override { broker_->closeFile(token_); }
    win32::DeviceBroker& broker() { return *broker_; }
    uint64_t token() const { return token_; }

private:
    std::shared_ptr<win32::DeviceBroker> broker_; // the kernel that opened the file
    uint64_t token_;
};

// A synchronous request's result, on the caller's stack. A request that completes on the calling
// thread, before the driver returns, leaves it there and wakes no one; one that another thread
// completes, even before the driver returns, hands it over under the mutex, which the caller takes
// to see it: what the completion wrote is then the caller's, and the caller cannot return while the
// completion still touches it.
class SyncResult final : public win32::IoCompletion {
public:
    void complete(LONG status, ULONG_PTR information) override {
        if (std::this_thread::get_id() == caller_ && calling_) {
            status_ = status;
            information_ = information;
            doneHere_ = true;
            return;
        }
        std::lock_guard<std::mutex> lk(m_);
        status_ = status;
        information_ = information;
        done_ = true;
        cv_.notifyAll();
    }
    LONG run(DeviceFile& file, DWORD code, LPVOID input, DWORD inputLength, LPVOID output,
             DWORD outputLength) {
        calling_ = true;
        file.broker().deviceIoControl(file.token(), code, input, inputLength, output, outputLength, *this);
        calling_ = false;
        if (!doneHere_) {
            std::unique_lock<std::mutex> lk(m_);
            cv_.wait(lk, [&] { return done_; });
        }
        return status_;
    }
    ULONG_PTR information() const { return information_; }

private:
    const std::thread::id caller_ = std::this_thread::get_id();
    bool calling_ = false;  // the caller is inside the broker's call; read on its own thread only
    bool doneHere_ = false; // completed on the caller's thread; its own thread only
    std::mutex m_;
    platform::CondVar cv_;
    bool done_ = false; // completed by another thread; under m_
    LONG status_ = 0;
    ULONG_PTR information_ = 0;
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
    auto file = std::make_shared<DeviceFile>(std::move(broker), token);
    HANDLE h = win32::insertHandle(file);
    putInSlot(h, std::move(file));
    return h;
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
    std::shared_ptr<DeviceFile> file = fileInSlot(device);
    if (!file) file = win32::lookupHandleAs<DeviceFile>(device);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!overlapped) {
        SyncResult result;
        const LONG status = result.run(*file, code, input, inputLength, output, outputLength);
        if (bytesReturned) *bytesReturned = static_cast<DWORD>(result.information());
        if (status < 0) {
            SetLastError(win32::errorFromStatus(status));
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
    // Lives until the request completes, which may be after the call returns.
    class OverlappedResult final : public win32::IoCompletion {
    public:
        OverlappedResult(LPOVERLAPPED overlapped, HANDLE event) : overlapped_(overlapped), event_(event) {}
        void complete(LONG s, ULONG_PTR info) override {
            {
                std::lock_guard<std::mutex> lk(overlappedLock());
                overlapped_->InternalHigh = info;
                overlapped_->Internal = static_cast<ULONG_PTR>(static_cast<ULONG>(s));
            }
            if (event_) SetEvent(event_);
            overlappedDone().notifyAll();
            delete this;
        }

    private:
        LPOVERLAPPED overlapped_;
        HANDLE event_;
    };
    LONG status = file->broker().deviceIoControl(file->token(), code, input, inputLength, output,
                                                 outputLength, *new OverlappedResult(overlapped, event));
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
