// The user-mode way in: device files on interface paths and their requests.
#include "platform/clock/CallRegistration.h"
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/IoInternal.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/Mm.h"
#include "platform/kernel/PnpInternal.h"
#include "platform/kernel/Pool.h"
#include "platform/win32/DeviceNotify.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

using namespace platform::kernel;
using namespace platform::kernel::detail;

namespace {

// An open device file. Requests reach it by token without a lock: its state word holds the
// generation of the slot (a token of a closed file names an older one), whether it is closing, and
// its references (the open one and one per request on the way); the last reference given back
// after the close sends IRP_MJ_CLOSE.
struct DeviceFile {
    static constexpr uint64_t kClosing = 1u << 31, kReferences = kClosing - 1;
    std::atomic<uint64_t> state{0}; // generation << 32 | closing | references; no references: free
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT pdo = nullptr;    // referenced
    PDEVICE_OBJECT target = nullptr; // top of the stack at open, referenced
    size_t index = 0;
};

// Files live in chunks that are never freed, so a late token still reads a file's state.
constexpr size_t kFilesPerChunk = 256;
constexpr size_t kFileChunks = 256;
struct FileChunk {
    DeviceFile files[kFilesPerChunk];
};

// The process's open device files, whichever kernel start opened them.
struct FileTable {
    std::mutex m; // opening and freeing slots
    std::atomic<FileChunk*> chunks[kFileChunks] = {};
    size_t used = 0;
    std::vector<size_t> free;
};
FileTable& files() {
    static auto* t = new FileTable;
    return *t;
}

class KernelBroker final : public win32::DeviceBroker {
public:
    std::vector<win32::DeviceInterfaceRecord> presentInterfaces(const GUID& classGuid) override {
        std::vector<win32::DeviceInterfaceRecord> out;
        std::lock_guard<std::mutex> lk(pnp().m);
        for (auto& i : pnp().interfaces) {
            if (i->guid == classGuid && i->enabled && i->node && i->node->state == DeviceState::Started)
                out.push_back(win32::DeviceInterfaceRecord{i->guid, userPath(*i), i->node->devInst});
        }
        return out;
    }

    bool deviceInstanceId(DWORD devInst, std::string& id) override {
        std::lock_guard<std::mutex> lk(pnp().m);
        DevNode* n = devnodeByInst(devInst);
        if (!n) return false;
        id = n->instanceId;
        return true;
    }

    bool parentDevInst(DWORD devInst, DWORD& parent) override {
        std::lock_guard<std::mutex> lk(pnp().m);
        DevNode* n = devnodeByInst(devInst);
        if (!n || !n->parent) return false;
        parent = n->parent->devInst;
        return true;
    }

    bool locateDevInst(const std::string& instanceId, DWORD& devInst) override {
        std::lock_guard<std::mutex> lk(pnp().m);
        std::string want = lowerAscii(instanceId);
        if (want.empty() || want == lowerAscii(pnp().root.instanceId)) {
            devInst = pnp().root.devInst;
            return true;
        }
        for (auto& n : pnp().nodes) {
            if (lowerAscii(n->instanceId) == want) {
                devInst = n->devInst;
                return true;
            }
        }
        return false;
    }

    // A caller's thread counts as the machine's while its request runs here.
    LONG openFile(const std::string& path, uint64_t& token) override {
        platform::CallRegistration counted;
        std::string p = lowerAscii(path);
        if (p.rfind("\\\\.\\", 0) == 0) p[2] = '?';
        PDEVICE_OBJECT pdo = nullptr;
        std::string suffix;
        {
            std::lock_guard<std::mutex> lk(pnp().m);
            size_t best = 0;
            for (auto& i : pnp().interfaces) {
                std::string u = userPath(*i);
                if (p.size() < u.size() || p.compare(0, u.size(), u) != 0) continue;
                if (p.size() > u.size() && p[u.size()] != '\\') continue;
                if (u.size() <= best) continue;
                if (!(i->enabled && i->node && i->node->state == DeviceState::Started)) continue;
                best = u.size();
                pdo = i->node->pdo;
                suffix = path.substr(u.size()); // the suffix keeps its own letter case
            }
            if (!pdo) return STATUS_OBJECT_NAME_NOT_FOUND;
            ObReferenceObject(pdo);
        }
        std::u16string name = toUtf16(suffix);
        if (name.size() > 32766) { // its byte length would wrap the 16-bit FileName.Length
            ObDereferenceObject(pdo);
            return STATUS_OBJECT_NAME_INVALID;
        }
        PDEVICE_OBJECT target = IoGetAttachedDeviceReference(pdo);
        auto* file = static_cast<PFILE_OBJECT>(kernelAllocate(sizeof(FILE_OBJECT) + (name.size() + 1) * 2));
        if (!file) {
            ObDereferenceObject(target);
            ObDereferenceObject(pdo);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        file->Type = 5;
        file->Size = sizeof(FILE_OBJECT);
        file->DeviceObject = pdo;
        file->ReadAccess = file->WriteAccess = TRUE;
        file->SharedRead = file->SharedWrite = TRUE;
        file->FileName.Buffer = reinterpret_cast<PWCH>(file + 1);
        std::memcpy(file->FileName.Buffer, name.c_str(), (name.size() + 1) * 2);
        file->FileName.Length = static_cast<USHORT>(name.size() * 2);
        file->FileName.MaximumLength = static_cast<USHORT>(name.size() * 2 + 2);
        registerObject(file, ObjectKind::File, 1, [file] { kernelFree(file); });

        NTSTATUS s = isDeviceDeleted(target)
                         ? STATUS_NO_SUCH_DEVICE
                         : sendSynchronous(target, IRP_MJ_CREATE, 0, nullptr, nullptr, file);
        if (!NT_SUCCESS(s)) {
            ObDereferenceObject(file);
            ObDereferenceObject(target);
            ObDereferenceObject(pdo);
            return s;
        }
        FileTable& t = files();
        std::unique_lock<std::mutex> lk(t.m);
        size_t index;
        if (!t.free.empty()) {
            index = t.free.back();
            t.free.pop_back();
        } else if (t.used < kFilesPerChunk * kFileChunks) {
            index = t.used++;
            if (index % kFilesPerChunk == 0)
                t.chunks[index / kFilesPerChunk].store(new FileChunk, std::memory_order_release);
        } else {
            lk.unlock();
            sendClose(file, target, pdo);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        DeviceFile& df = fileAt(index);
        df.file = file;
        df.pdo = pdo;
        df.target = target;
        df.index = index;
        const uint64_t generation = (df.state.load() >> 32) + 1;
        df.state.store(generation << 32 | 1, std::memory_order_release); // the open reference
        token = generation << 32 | (index + 1);
        return s;
    }

    LONG deviceIoControl(uint64_t token, DWORD code, const void* input, DWORD inputLength, void* output,
                         DWORD outputLength, win32::IoCompletion& done) override {
        platform::CallRegistration counted;
        DeviceFile* df = acquire(token);
        auto fail = [&](NTSTATUS s) {
            if (df) release(*df);
            done.complete(s, 0);
            return s;
        };
        if (!df) return fail(STATUS_INVALID_HANDLE);
        if (isDeviceDeleted(df->target)) return fail(STATUS_DEVICE_REMOVED);
        const ULONG method = METHOD_FROM_CTL_CODE(code);
        if (!input) inputLength = 0;
        if (!output) outputLength = 0;

        // The input is probed before a system buffer of its claimed size is made.
        if ((method == METHOD_BUFFERED || method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) &&
            inputLength && !NT_SUCCESS(probeForRead(input, inputLength, 1)))
            return fail(STATUS_ACCESS_VIOLATION);
        ULONG bufferBytes = 0;
        if (method == METHOD_BUFFERED) {
            if (outputLength && !NT_SUCCESS(probeForWrite(output, outputLength, 1)))
                return fail(STATUS_ACCESS_VIOLATION);
            bufferBytes = inputLength > outputLength ? inputLength : outputLength;
        } else if (method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) {
            bufferBytes = inputLength;
        }
        UserIoRequest* request = nullptr;
        PIRP irp = allocateUserIrp(df->target->StackSize, bufferBytes, request);
        if (!irp) return fail(STATUS_INSUFFICIENT_RESOURCES);
        // Given back without reaching a driver: the I/O manager frees it with its buffers.
        auto unsent = [&](NTSTATUS s) {
            request->done = [](PIRP, UserIoRequest&) {};
            releaseBuffers(irp, *request);
            irp->IoStatus.Status = s;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return fail(s);
        };
        if (bufferBytes && inputLength &&
            !NT_SUCCESS(copyFromUser(irp->AssociatedIrp.SystemBuffer, input, inputLength)))
            return unsent(STATUS_ACCESS_VIOLATION);
        if ((method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) && outputLength) {
            PMDL mdl = IoAllocateMdl(output, outputLength, FALSE, TRUE, nullptr);
            if (!mdl) return unsent(STATUS_INSUFFICIENT_RESOURCES);
            irp->MdlAddress = mdl;
            LOCK_OPERATION op = method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess;
            if (!NT_SUCCESS(probeAndLockPages(mdl, UserMode, op))) return unsent(STATUS_ACCESS_VIOLATION);
        }
        request->done = requestDone;
        request->file = df;
        request->completion = &done;
        request->output = output;
        request->outputLength = outputLength;
        request->method = method;
        irp->UserBuffer = output;
        irp->Tail.Overlay.OriginalFileObject = df->file;
        irp->Tail.Overlay.Thread = KeGetCurrentThread();
        PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
        s->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        s->FileObject = df->file;
        s->Parameters.DeviceIoControl.IoControlCode = code;
        s->Parameters.DeviceIoControl.InputBufferLength = inputLength;
        s->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
        if (method == METHOD_NEITHER)
            s->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
        return IoCallDriver(df->target, irp);
    }

    void closeFile(uint64_t token) override {
        platform::CallRegistration counted;
        DeviceFile* df = fileOf(token);
        if (!df) return;
        uint64_t state = df->state.load();
        do {
            if (state >> 32 != token >> 32 || (state & DeviceFile::kClosing) ||
                !(state & DeviceFile::kReferences))
                return;
        } while (!df->state.compare_exchange_weak(state, state | DeviceFile::kClosing));
        if (!isDeviceDeleted(df->target))
            sendSynchronous(df->target, IRP_MJ_CLEANUP, 0, nullptr, nullptr, df->file);
        // The open reference: the close goes now, or with the last request still on its way.
        if (dropReference(*df)) closeAndFree(*df);
    }

    uint64_t addListener(Listener listener) override {
        std::lock_guard<std::mutex> lk(pnp().m);
        uint64_t id = pnp().nextListener++;
        pnp().listeners[id] = std::move(listener);
        return id;
    }

    void removeListener(uint64_t id) override {
        std::lock_guard<std::mutex> lk(pnp().m);
        pnp().listeners.erase(id);
    }

private:
    static DeviceFile& fileAt(size_t index) {
        return files()
            .chunks[index / kFilesPerChunk]
            .load(std::memory_order_acquire)
            ->files[index % kFilesPerChunk];
    }

    // The file slot a token names, whatever its state; null for a token no open ever gave.
    static DeviceFile* fileOf(uint64_t token) {
        const uint64_t low = token & 0xFFFFFFFFu;
        if (low == 0 || low > kFilesPerChunk * kFileChunks) return nullptr;
        const size_t index = size_t(low - 1);
        FileChunk* chunk = files().chunks[index / kFilesPerChunk].load(std::memory_order_acquire);
        return chunk ? &chunk->files[index % kFilesPerChunk] : nullptr;
    }

    // A request's reference on the file the token names; null once it is closing or closed.
    static DeviceFile* acquire(uint64_t token) {
        DeviceFile* df = fileOf(token);
        if (!df) return nullptr;
        uint64_t state = df->state.load(std::memory_order_acquire);
        do {
            if (state >> 32 != token >> 32 || (state & DeviceFile::kClosing) ||
                !(state & DeviceFile::kReferences))
                return nullptr;
        } while (!df->state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel));
        return df;
    }

    // True when this was the last reference of a closing file.
    static bool dropReference(DeviceFile& df) {
        const uint64_t before = df.state.fetch_sub(1, std::memory_order_acq_rel);
        return (before & (DeviceFile::kClosing | DeviceFile::kReferences)) == (DeviceFile::kClosing | 1);
    }

    static void release(DeviceFile& df) {
        // The close goes out at PASSIVE_LEVEL on the PnP thread; completions may run at DISPATCH_LEVEL.
        if (dropReference(df)) queuePnpTask([file = &df] { closeAndFree(*file); });
    }

    static void sendClose(PFILE_OBJECT file, PDEVICE_OBJECT target, PDEVICE_OBJECT pdo) {
        if (!isDeviceDeleted(target)) sendSynchronous(target, IRP_MJ_CLOSE, 0, nullptr, nullptr, file);
        ObDereferenceObject(file);
        ObDereferenceObject(target);
        ObDereferenceObject(pdo);
    }

    static void closeAndFree(DeviceFile& df) {
        sendClose(df.file, df.target, df.pdo);
        df.file = nullptr;
        df.pdo = df.target = nullptr;
        FileTable& t = files();
        std::lock_guard<std::mutex> lk(t.m);
        // The slot keeps its generation with no references: free, and no old token reaches it.
        df.state.store(df.state.load() & ~(DeviceFile::kClosing | DeviceFile::kReferences));
        t.free.push_back(df.index);
    }

    static void releaseBuffers(PIRP irp, UserIoRequest& request) {
        if (request.ownsSystemBuffer && irp->AssociatedIrp.SystemBuffer)
            ExFreePool(irp->AssociatedIrp.SystemBuffer);
        irp->AssociatedIrp.SystemBuffer = nullptr;
        if (PMDL m = irp->MdlAddress) {
            if (m->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(m);
            IoFreeMdl(m);
            irp->MdlAddress = nullptr;
        }
    }

    // The request has left every driver: its output goes back to the caller, then its status.
    static void requestDone(PIRP irp, UserIoRequest& request) {
        NTSTATUS status = irp->IoStatus.Status;
        ULONG_PTR info = irp->IoStatus.Information;
        if (request.method == METHOD_BUFFERED && irp->AssociatedIrp.SystemBuffer && !NT_ERROR(status) &&
            request.outputLength) {
            if (info > request.outputLength) {
                DbgPrint("I/O manager: Information %llu exceeds the output length %u; cut\n",
                         static_cast<unsigned long long>(info), request.outputLength);
                info = request.outputLength;
            }
            if (!NT_SUCCESS(copyToUser(request.output, irp->AssociatedIrp.SystemBuffer, info)))
                status = STATUS_ACCESS_VIOLATION, info = 0;
        }
        releaseBuffers(irp, request);
        if (NT_ERROR(status)) info = request.method == METHOD_BUFFERED ? 0 : info;
        release(*static_cast<DeviceFile*>(request.file));
        static_cast<win32::IoCompletion*>(request.completion)->complete(status, info);
    }
};

} // namespace

namespace platform::kernel::detail {

void installBroker() {
    win32::setDeviceBroker(std::make_shared<KernelBroker>());
}
void uninstallBroker() {
    win32::setDeviceBroker(nullptr);
}

} // namespace platform::kernel::detail
