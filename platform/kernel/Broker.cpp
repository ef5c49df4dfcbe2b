// The user-mode way in: device files on interface paths and their requests.
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/IoInternal.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/Mm.h"
#include "platform/kernel/PnpInternal.h"
#include "platform/kernel/Pool.h"
#include "platform/win32/DeviceNotify.h"

#include <cstring>
#include <unordered_map>

using namespace platform::kernel;
using namespace platform::kernel::detail;

namespace {

struct DeviceFile {
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT pdo = nullptr;    // referenced
    PDEVICE_OBJECT target = nullptr; // top of the stack at open, referenced
    int outstanding = 0;
    bool closing = false;
};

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

    LONG openFile(const std::string& path, uint64_t& token) override {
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
        auto df = std::make_shared<DeviceFile>();
        df->file = file;
        df->pdo = pdo;
        df->target = target;
        std::lock_guard<std::mutex> lk(m_);
        token = ++nextToken_;
        files_[token] = df;
        return s;
    }

    LONG deviceIoControl(uint64_t token, DWORD code, const void* input, DWORD inputLength, void* output,
                         DWORD outputLength, Completion done) override {
        std::shared_ptr<DeviceFile> df;
        {
            std::lock_guard<std::mutex> lk(m_);
            auto it = files_.find(token);
            if (it != files_.end() && !it->second->closing) df = it->second;
            if (df) ++df->outstanding;
        }
        auto fail = [&](NTSTATUS s) {
            if (df) finishRequest(df);
            done(s, 0);
            return s;
        };
        if (!df) return fail(STATUS_INVALID_HANDLE);
        if (isDeviceDeleted(df->target)) return fail(STATUS_DEVICE_REMOVED);
        const ULONG method = METHOD_FROM_CTL_CODE(code);
        if (!input) inputLength = 0;
        if (!output) outputLength = 0;

        void* systemBuffer = nullptr;
        PMDL mdl = nullptr;
        auto release = [&] {
            if (systemBuffer) ExFreePool(systemBuffer);
            if (mdl) {
                if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
                IoFreeMdl(mdl);
            }
        };
        // The input is probed before a system buffer of its claimed size is made.
        if ((method == METHOD_BUFFERED || method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) &&
            inputLength && !NT_SUCCESS(probeForRead(input, inputLength, 1)))
            return fail(STATUS_ACCESS_VIOLATION);
        if (method == METHOD_BUFFERED) {
            ULONG len = inputLength > outputLength ? inputLength : outputLength;
            if (outputLength && !NT_SUCCESS(probeForWrite(output, outputLength, 1)))
                return fail(STATUS_ACCESS_VIOLATION);
            if (len) {
                systemBuffer = ExAllocatePoolWithTag(NonPagedPool, len, 0);
                if (!systemBuffer) return fail(STATUS_INSUFFICIENT_RESOURCES);
                std::memset(systemBuffer, 0, len);
                if (!NT_SUCCESS(copyFromUser(systemBuffer, input, inputLength))) {
                    release();
                    return fail(STATUS_ACCESS_VIOLATION);
                }
            }
        } else if (method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) {
            if (inputLength) {
                systemBuffer = ExAllocatePoolWithTag(NonPagedPool, inputLength, 0);
                if (!systemBuffer) return fail(STATUS_INSUFFICIENT_RESOURCES);
                if (!NT_SUCCESS(copyFromUser(systemBuffer, input, inputLength))) {
                    release();
                    return fail(STATUS_ACCESS_VIOLATION);
                }
            }
            if (outputLength) {
                mdl = IoAllocateMdl(output, outputLength, FALSE, TRUE, nullptr);
                if (!mdl) {
                    release();
                    return fail(STATUS_INSUFFICIENT_RESOURCES);
                }
                LOCK_OPERATION op = method == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess;
                if (!NT_SUCCESS(probeAndLockPages(mdl, UserMode, op))) {
                    release();
                    return fail(STATUS_ACCESS_VIOLATION);
                }
            }
        }
        PIRP irp =
            allocateUserIrp(df->target->StackSize, [this, df, method, output, outputLength, done](PIRP irp) {
                NTSTATUS status = irp->IoStatus.Status;
                ULONG_PTR info = irp->IoStatus.Information;
                if (method == METHOD_BUFFERED && irp->AssociatedIrp.SystemBuffer) {
                    if (!NT_ERROR(status) && outputLength) {
                        if (info > outputLength) {
                            DbgPrint("I/O manager: Information %llu exceeds the output length %u; cut\n",
                                     static_cast<unsigned long long>(info), outputLength);
                            info = outputLength;
                        }
                        if (!NT_SUCCESS(copyToUser(output, irp->AssociatedIrp.SystemBuffer, info)))
                            status = STATUS_ACCESS_VIOLATION, info = 0;
                    }
                    ExFreePool(irp->AssociatedIrp.SystemBuffer);
                } else if (irp->AssociatedIrp.SystemBuffer) {
                    ExFreePool(irp->AssociatedIrp.SystemBuffer);
                }
                if (PMDL m = irp->MdlAddress) {
                    if (m->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(m);
                    IoFreeMdl(m);
                }
                if (NT_ERROR(status)) info = method == METHOD_BUFFERED ? 0 : info;
                finishRequest(df);
                done(status, info);
            });
        if (!irp) {
            release();
            return fail(STATUS_INSUFFICIENT_RESOURCES);
        }
        irp->AssociatedIrp.SystemBuffer = systemBuffer;
        irp->MdlAddress = mdl;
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
        std::shared_ptr<DeviceFile> df;
        bool now;
        {
            std::lock_guard<std::mutex> lk(m_);
            auto it = files_.find(token);
            if (it == files_.end()) return;
            df = it->second;
            files_.erase(it);
            df->closing = true;
            now = df->outstanding == 0;
        }
        if (!isDeviceDeleted(df->target))
            sendSynchronous(df->target, IRP_MJ_CLEANUP, 0, nullptr, nullptr, df->file);
        if (now) sendClose(df);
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
    static void sendClose(const std::shared_ptr<DeviceFile>& df) {
        if (!isDeviceDeleted(df->target))
            sendSynchronous(df->target, IRP_MJ_CLOSE, 0, nullptr, nullptr, df->file);
        ObDereferenceObject(df->file);
        ObDereferenceObject(df->target);
        ObDereferenceObject(df->pdo);
    }

    void finishRequest(const std::shared_ptr<DeviceFile>& df) {
        bool closeNow;
        {
            std::lock_guard<std::mutex> lk(m_);
            closeNow = --df->outstanding == 0 && df->closing;
        }
        // The close goes out at PASSIVE_LEVEL on the PnP thread; completions may run at DISPATCH_LEVEL.
        if (closeNow) queuePnpTask([df] { sendClose(df); });
    }

    std::mutex m_;
    std::unordered_map<uint64_t, std::shared_ptr<DeviceFile>> files_;
    uint64_t nextToken_ = 0;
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
