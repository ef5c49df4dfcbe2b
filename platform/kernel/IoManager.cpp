// Device objects, stacks, IRPs, completion and cancellation, power calls.
#include "platform/kernel/DebugLog.h"
#include "platform/kernel/IoInternal.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/Mm.h"
#include "platform/kernel/Poison.h"
#include "platform/kernel/Pool.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

using namespace platform::kernel;
using namespace platform::kernel::detail;

namespace {

// Builds device stacks and moves request packets down and back up them. A sender gets an IRP,
// fills its next stack location and passes it to IofCallDriver, which steps down one location and
// calls the driver's dispatch routine. IofCompleteRequest walks back up through the completion
// routines and hands what gets past the top to finishIrp. IRPs for kernel callers sit in a table
// under one mutex, those for user mode in reusable blocks run by an atomic state word. Both count
// the IoCancelIrp calls in progress, so a packet's memory outlasts a cancel that races with its
// completion.
inline constexpr CSHORT kIoTypeDevice = 3;
inline constexpr CSHORT kIoTypeIrp = 6;

// Decides what finishIrp does with an IRP that runs past its top location: a Driver one is logged
// and left to its owner, others are wound up and freed there.
enum class IrpKind { Driver, Built, Power };

// The bookkeeping for an IRP outside the user blocks, kept beside the IRP rather than in it, so a
// stale pointer can be looked up without reading freed memory.
struct IrpRecord {
    IrpKind kind;
    std::function<void(PIRP)> done;
    // Built requests: where buffered output goes back to.
    PVOID output = nullptr;
    ULONG outputLength = 0;
    bool copyBack = false;
    bool ownsSystemBuffer = false;
    // IoCancelIrp calls running on the IRP; while any runs, freeing is left to the last of them.
    int cancelling = 0;
    // Set when the IRP was released while a cancel was running. From then on lookups treat the IRP
    // as gone, though its entry and memory remain until the count reaches zero.
    bool released = false;
};

// The mutex also covers the drivers' device lists and the devices' power states. It is not
// recursive, so code holding it must not call a function here that takes it again.
struct IoState {
    std::mutex m; // stacks and the IRP table
    std::unordered_map<PIRP, IrpRecord> irps;
    std::vector<decltype(irps)::node_type> spareNodes; // the table's nodes, reused per request

    // The caller holds the mutex. A spare node gets a new key and a whole new record, so the
    // cancel count and release mark of its last use do not carry over.
    void add(PIRP irp, IrpRecord record) {
        if (spareNodes.empty()) {
            irps.emplace(irp, std::move(record));
            return;
        }
        auto node = std::move(spareNodes.back());
        spareNodes.pop_back();
        node.key() = irp;
        node.mapped() = std::move(record);
        irps.insert(std::move(node));
    }
    void remove(decltype(irps)::iterator it) {
        auto node = irps.extract(it);
        // Drops whatever the callback captured now, since a node kept as a spare would otherwise
        // hold it until its next use.
        node.mapped().done = nullptr;
        // The cap bounds what a burst leaves behind: with 256 spares kept, a further node is freed
        // when it goes out of scope.
        if (spareNodes.size() < 256) spareNodes.push_back(std::move(node));
    }
};

// Allocated once and not destroyed, so requests that finish during static destruction at exit
// still find the table. userIrps does the same.
IoState& io() {
    static IoState* s = new IoState;
    return *s;
}

// User requests' IRPs come from blocks the kernel keeps, as its lookaside lists of IRPs: each block
// holds the request's record, the IRP with its stack and a buffer for the small records the
// requests of user mode carry, so a request costs no allocation and no lock once the blocks are
// there. A block is taken and given back by its state word alone: in use, released by its
// completion, and the IoCancelIrp calls running on it, the last of which gives it back. Blocks are
// never freed, so a late cancel finds a block, not freed memory; a free block's IRP and buffer are
// poisoned for the address sanitizer.
constexpr CCHAR kUserIrpStack = 12;
constexpr ULONG kUserIrpBuffer = 1024;
constexpr size_t kUserBlocksPerChunk = 64;
// Together with the chunk size this limits user requests in flight to 64 * 64 = 4096; past that
// takeUserBlock returns null.
constexpr size_t kUserChunks = 64;
// The low 30 bits count running cancels. A block in use with two cancels reads 0x80000002, and
// 0xC0000002 once its completion has released it. Zero means free.
constexpr uint32_t kBlockInUse = 1u << 31, kBlockReleased = 1u << 30, kBlockCancels = kBlockReleased - 1;

struct UserIrpBlock {
    std::atomic<uint32_t> state{0};
    UserIoRequest request;
    alignas(16) unsigned char irp[sizeof(IRP) + kUserIrpStack * sizeof(IO_STACK_LOCATION)];
    alignas(16) unsigned char buffer[kUserIrpBuffer];
};

struct UserIrpChunk {
    UserIrpBlock blocks[kUserBlocksPerChunk];
};

// The chunk pointers sit in a fixed array that does not move, so searches read it without the
// lock; `growing` is taken just to add a chunk.
struct UserIrps {
    std::atomic<UserIrpChunk*> chunks[kUserChunks] = {};
    std::atomic<size_t> chunkCount{0};
    std::mutex growing;
    std::atomic<long> inUse{0};
    std::atomic<size_t> next{0}; // where the next search starts, so blocks are used in turn
};

UserIrps& userIrps() {
    static UserIrps* u = new UserIrps;
    return *u;
}

// Covers the IRP and the buffer but not the state word or the request record: a late IoCancelIrp
// still has to read the state of a free block.
void poisonBlock(UserIrpBlock& b, bool poison) {
    if (poison) {
        ORVIX_POISON(b.irp, sizeof b.irp);
        ORVIX_POISON(b.buffer, sizeof b.buffer);
    } else {
        ORVIX_UNPOISON(b.irp, sizeof b.irp);
        ORVIX_UNPOISON(b.buffer, sizeof b.buffer);
    }
}

// The block whose IRP `irp` is, or null for any other IRP (found by address, without reading it).
UserIrpBlock* userBlockOf(PIRP irp) {
    auto& u = userIrps();
    const auto* p = reinterpret_cast<const unsigned char*>(irp);
    const size_t count = u.chunkCount.load(std::memory_order_acquire);
    for (size_t c = 0; c < count; ++c) {
        UserIrpChunk* chunk = u.chunks[c].load(std::memory_order_acquire);
        const auto* first = reinterpret_cast<const unsigned char*>(chunk->blocks);
        // A plain address range test per chunk, so a pointer to freed memory or to a table IRP can
        // be asked about without being read.
        if (p < first || p >= first + sizeof chunk->blocks) continue;
        const size_t i = size_t(p - first) / sizeof(UserIrpBlock);
        // The pointer must be the exact start of the block's IRP; an address elsewhere inside a
        // block gives null.
        return reinterpret_cast<const unsigned char*>(chunk->blocks[i].irp) == p ? &chunk->blocks[i]
                                                                                 : nullptr;
    }
    return nullptr;
}

// Claims a free block by swapping its state from 0 to in use, and adds a chunk when a full round
// finds none. With no chunks yet the search loop runs zero times and goes straight to growing.
UserIrpBlock* takeUserBlock() {
    auto& u = userIrps();
    for (;;) {
        const size_t count = u.chunkCount.load(std::memory_order_acquire);
        const size_t total = count * kUserBlocksPerChunk;
        const size_t start = u.next.fetch_add(1, std::memory_order_relaxed);
        for (size_t k = 0; k < total; ++k) {
            const size_t i = (start + k) % total;
            UserIrpBlock& b = u.chunks[i / kUserBlocksPerChunk]
                                  .load(std::memory_order_acquire)
                                  ->blocks[i % kUserBlocksPerChunk];
            uint32_t free = 0;
            // The plain load skips busy blocks without the cost of an atomic exchange. The
            // exchange then settles which of two threads gets a free block, and its acquire pairs
            // with the release in giveBackUserBlock, so the clearing done there is visible.
            if (b.state.load(std::memory_order_relaxed) != 0 ||
                !b.state.compare_exchange_strong(free, kBlockInUse, std::memory_order_acquire))
                continue;
            // Must follow the claim: before it, the block may belong to another thread that is
            // about to use or poison it.
            poisonBlock(b, false);
            u.inUse.fetch_add(1, std::memory_order_relaxed);
            return &b;
        }
        std::lock_guard<std::mutex> lk(u.growing);
        // The count is compared with the one the search used. If it changed while this thread
        // waited for the lock, the new blocks are searched first instead of adding a second chunk.
        if (u.chunkCount.load() != count) continue; // another thread grew them
        if (count == kUserChunks) return nullptr;
        auto* chunk = new (std::nothrow) UserIrpChunk;
        if (!chunk) return nullptr;
        for (UserIrpBlock& b : chunk->blocks)
            poisonBlock(b, true);
        // The pointer is published before the count, so a thread that reads the larger count finds
        // a chunk behind every index below it.
        u.chunks[count].store(chunk, std::memory_order_release);
        u.chunkCount.store(count + 1, std::memory_order_release);
    }
}

// Called by whoever ends the last use of the block: its completion, or the last cancel. The state
// store must come last, because another thread may take the block the moment it reads 0.
void giveBackUserBlock(UserIrpBlock& b) {
    b.request = UserIoRequest{};
    poisonBlock(b, true);
    userIrps().inUse.fetch_sub(1, std::memory_order_relaxed);
    b.state.store(0, std::memory_order_release);
}

// The request's completion is done with the IRP: the block goes back now, or with the last
// IoCancelIrp still running on it.
void releaseUserBlock(UserIrpBlock& b) {
    // Setting the mark and reading the count in one atomic step makes exactly one side give the
    // block back: a cancel that counted itself earlier is seen here, and a later one sees the mark
    // and backs out.
    const uint32_t before = b.state.fetch_or(kBlockReleased, std::memory_order_acq_rel);
    if ((before & kBlockCancels) == 0) giveBackUserBlock(b);
}

// One lock for the cancel routines of all IRPs. IoCancelIrp takes it and the driver's cancel
// routine releases it.
KSPIN_LOCK gCancelLock = 0;

// Device, its extension and the internal record share one allocation, with the driver's own
// extension right behind, so one free releases them together.
struct DeviceBlock {
    DEVICE_OBJECT device;
    DEVOBJ_EXTENSION extension;
    DeviceInfo info;
};

} // namespace

namespace platform::kernel::detail {
NTSTATUS invalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the constant rather than reading the IRP, which may have been freed by the
    // completion just above.
    return STATUS_INVALID_DEVICE_REQUEST;
}
} // namespace platform::kernel::detail

namespace {
using platform::kernel::detail::invalidDeviceRequest;

// Allocates and registers an IRP with at least one stack location. Until it is in the table,
// IoFreeIrp and finishIrp would refuse it as unknown.
PIRP newIrp(CCHAR stackSize, IrpRecord record) {
    if (stackSize < 1) stackSize = 1;
    USHORT size = IoSizeOfIrp(stackSize);
    auto* irp = static_cast<PIRP>(kernelAllocate(size));
    if (!irp) return nullptr;
    IoInitializeIrp(irp, size, stackSize);
    std::lock_guard<std::mutex> lk(io().m);
    io().add(irp, std::move(record));
    return irp;
}

// Frees the IRP now, or marks it for the IoCancelIrp call still running on it.
void releaseIrp(PIRP irp) {
    {
        std::lock_guard<std::mutex> lk(io().m);
        auto it = io().irps.find(irp);
        if (it == io().irps.end() || it->second.released) return;
        if (it->second.cancelling > 0) {
            it->second.released = true;
            return;
        }
        // Leaves the table before the memory is freed, so a cancel that takes the lock next finds
        // no entry and returns FALSE instead of touching freed memory.
        io().remove(it);
    }
    kernelFree(irp);
}

// The end of the road for an IRP whose completion was not stopped by a routine. The caller must
// not touch the IRP afterwards.
void finishIrp(PIRP irp) {
    if (UserIrpBlock* b = userBlockOf(irp)) {
        // Called without a null check, so whoever allocated the IRP must set `done` before sending
        // it. Nothing here frees a pool system buffer for a user request; that falls to `done`,
        // guided by ownsSystemBuffer.
        b->request.done(irp, b->request);
        releaseUserBlock(*b);
        return;
    }
    IrpRecord rec;
    {
        std::lock_guard<std::mutex> lk(io().m);
        auto it = io().irps.find(irp);
        if (it == io().irps.end()) {
            DbgPrint("IoCompleteRequest: IRP %p is not known to the I/O manager\n", static_cast<void*>(irp));
            return;
        }
        if (it->second.kind == IrpKind::Driver) {
            DbgPrint("IoCompleteRequest: IRP %p from IoAllocateIrp reached the top without "
                     "STATUS_MORE_PROCESSING_REQUIRED\n",
                     static_cast<void*>(irp));
            return;
        }
        // Taken, not copied: the table's record only has its cancel count and release mark left to
        // serve, and a copy of the completion costs an allocation per request.
        rec.kind = it->second.kind;
        rec.done = std::move(it->second.done);
        rec.output = it->second.output;
        rec.outputLength = it->second.outputLength;
        rec.copyBack = it->second.copyBack;
        rec.ownsSystemBuffer = it->second.ownsSystemBuffer;
    }
    {
        // Copies for success, informational and warning statuses, but not for errors, which leave
        // the caller's output buffer as it was.
        if (rec.copyBack && !NT_ERROR(irp->IoStatus.Status) && rec.output &&
            irp->AssociatedIrp.SystemBuffer) {
            ULONG_PTR n = irp->IoStatus.Information;
            // The driver sets Information, so it is capped at the caller's buffer: with an output
            // length of 16 and Information 40, 16 bytes are copied. The caller's status block
            // still gets 40.
            if (n > rec.outputLength) n = rec.outputLength;
            std::memcpy(rec.output, irp->AssociatedIrp.SystemBuffer, n);
        }
        if (rec.ownsSystemBuffer && irp->AssociatedIrp.SystemBuffer)
            ExFreePool(irp->AssociatedIrp.SystemBuffer);
        if (irp->MdlAddress) {
            PMDL mdl = irp->MdlAddress;
            if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
            IoFreeMdl(mdl);
        }
        // The status goes out before the event is set: a waiter may read it as soon as it wakes,
        // and may then drop the stack frame holding both.
        if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
        if (irp->UserEvent) KeSetEvent(irp->UserEvent, IO_NO_INCREMENT, FALSE);
    }
    releaseIrp(irp);
}

} // namespace

namespace platform::kernel::detail {

bool isDeviceDeleted(PDEVICE_OBJECT d) {
    return deviceInfo(d)->deleted.load(std::memory_order_acquire);
}

// `done` and the caller's fields in the returned request are still empty; the caller fills them
// before sending the IRP.
PIRP allocateUserIrp(CCHAR stackSize, ULONG systemBufferBytes, UserIoRequest*& request) {
    if (stackSize < 1) stackSize = 1;
    if (stackSize > kUserIrpStack) return nullptr;
    void* pool = nullptr;
    // 1024 bytes still fit the block's own buffer, 1025 go to pool. The pool comes first, so a
    // failure there leaves no block to give back.
    if (systemBufferBytes > kUserIrpBuffer) {
        pool = ExAllocatePoolWithTag(NonPagedPool, systemBufferBytes, 0);
        if (!pool) return nullptr;
    }
    UserIrpBlock* b = takeUserBlock();
    if (!b) {
        if (pool) ExFreePool(pool);
        return nullptr;
    }
    auto* irp = reinterpret_cast<PIRP>(b->irp);
    // Sized for the locations asked for, not for the 12 the block has room for, so just that part
    // is cleared.
    IoInitializeIrp(irp, IoSizeOfIrp(stackSize), stackSize);
    irp->RequestorMode = UserMode;
    if (systemBufferBytes) {
        irp->AssociatedIrp.SystemBuffer = pool ? pool : b->buffer;
        std::memset(irp->AssociatedIrp.SystemBuffer, 0, systemBufferBytes);
    }
    b->request.ownsSystemBuffer = pool != nullptr;
    request = &b->request;
    return irp;
}

// The number of user blocks taken and not yet given back. The relaxed read is a snapshot that may
// be stale at once.
long outstandingUserIrps() {
    return userIrps().inUse.load(std::memory_order_relaxed);
}

namespace {
NTSTATUS signalEvent(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops the completion walk here, so the IRP does not reach finishIrp and stays valid for
    // sendSynchronous to read and free.
    return STATUS_MORE_PROCESSING_REQUIRED;
}
} // namespace

NTSTATUS sendSynchronous(PDEVICE_OBJECT target, UCHAR major, UCHAR minor,
                         const std::function<void(PIO_STACK_LOCATION)>& setup, ULONG_PTR* information,
                         PFILE_OBJECT file) {
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    irp->IoStatus.Status =
        (major == IRP_MJ_PNP || major == IRP_MJ_POWER) ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    if (file) {
        // Requests on a file come from user mode (create, cleanup, close).
        irp->RequestorMode = UserMode;
        irp->Tail.Overlay.OriginalFileObject = file;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    next->FileObject = file;
    // Runs after the major, minor and file are set, so `setup` can add parameters or override
    // those.
    if (setup) setup(next);
    // Lives on this stack frame, and the completion routine writes to it, so the function must not
    // return before a pending request has completed.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, signalEvent, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(target, irp);
    if (status == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // The final status is read from the IRP, as the dispatch return value may be just
    // STATUS_PENDING.
    status = irp->IoStatus.Status;
    if (information) *information = irp->IoStatus.Information;
    IoFreeIrp(irp);
    return status;
}

} // namespace platform::kernel::detail

// ---- Device objects ------------------------------------------------------------------------------
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, ULONG deviceType,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device) {
    if (!driver || !device) return STATUS_INVALID_PARAMETER;
    *device = nullptr;
    if (name && name->Length) {
        DbgPrint("IoCreateDevice: named device objects are not supported\n");
        return STATUS_OBJECT_NAME_INVALID;
    }
    // Rounds the extension up to a multiple of 16: 20 bytes become (20 + 15) / 16 * 16 = 32. The
    // Size field below uses the unrounded 20.
    SIZE_T ext = (extensionSize + 15) / 16 * 16;
    auto* block = static_cast<DeviceBlock*>(kernelAllocate(sizeof(DeviceBlock) + ext));
    if (!block) return STATUS_INSUFFICIENT_RESOURCES;
    new (&block->info) DeviceInfo();
    PDEVICE_OBJECT d = &block->device;
    d->Type = kIoTypeDevice;
    d->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + extensionSize);
    d->DriverObject = driver;
    // The initializing flag is set here and not cleared in this function; that is left to whoever
    // finishes setting up the device.
    d->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    d->Characteristics = characteristics;
    d->DeviceType = deviceType;
    d->StackSize = 1;
    d->DeviceExtension = extensionSize ? static_cast<void*>(block + 1) : nullptr;
    d->DeviceObjectExtension = &block->extension;
    block->extension.DeviceObject = d;
    d->Internal = &block->info;
    {
        std::lock_guard<std::mutex> lk(io().m);
        d->NextDevice = driver->DeviceObject;
        driver->DeviceObject = d;
    }
    // The cleanup runs the destructor by hand because the record was built with placement new,
    // then frees the whole block, driver extension included.
    registerObject(d, ObjectKind::Device, 1, [block] {
        block->info.~DeviceInfo();
        kernelFree(block);
    });
    *device = d;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
    if (!device) return;
    {
        std::lock_guard<std::mutex> lk(io().m);
        // Tested and set under one hold of the lock, so a second delete is logged and does not
        // drop a second reference.
        if (deviceInfo(device)->deleted) {
            DbgPrint("IoDeleteDevice: %p deleted twice\n", static_cast<void*>(device));
            return;
        }
        deviceInfo(device)->deleted = true;
        // Walks the links themselves rather than the devices, so removing the list's head needs no
        // special case.
        for (PDEVICE_OBJECT* p = &device->DriverObject->DeviceObject; *p; p = &(*p)->NextDevice) {
            if (*p == device) {
                *p = device->NextDevice;
                break;
            }
        }
        if (device->AttachedDevice)
            DbgPrint("IoDeleteDevice: %p still has a device attached\n", static_cast<void*>(device));
    }
    dereferenceObject(device);
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> lk(io().m);
    while (device->AttachedDevice)
        device = device->AttachedDevice;
    return device;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    referenceObject(top);
    return top;
}

// Puts `source` on top of whatever stack `target` is in and returns the device directly below it,
// which need not be `target`. Returns null if the current top is already deleted.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
    if (!source || !target) return nullptr;
    std::lock_guard<std::mutex> lk(io().m);
    PDEVICE_OBJECT top = target;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    if (deviceInfo(top)->deleted) return nullptr;
    top->AttachedDevice = source;
    // One location per device at or below: a bottom device has 1, the next 2, a third 3. IRPs
    // sized from the top's value then have a location for each driver on the way down.
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    source->DeviceObjectExtension->AttachedTo = top;
    return top;
}

// Takes the lower device, as returned by the attach call, and clears both directions of the link
// under the lock.
void IoDetachDevice(PDEVICE_OBJECT lower) {
    if (!lower) return;
    std::lock_guard<std::mutex> lk(io().m);
    if (PDEVICE_OBJECT upper = lower->AttachedDevice) upper->DeviceObjectExtension->AttachedTo = nullptr;
    lower->AttachedDevice = nullptr;
}

// ---- IRPs ----------------------------------------------------------------------------------------------
USHORT IoSizeOfIrp(CCHAR stackSize) {
    return static_cast<USHORT>(sizeof(IRP) + static_cast<size_t>(stackSize) * sizeof(IO_STACK_LOCATION));
}

void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize) {
    std::memset(irp, 0, packetSize);
    irp->Type = kIoTypeIrp;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    // Starts one past the last location, meaning no driver owns the IRP yet. With 3 locations this
    // is 4 and the pointer is at index 3; the first send moves them to 3 and index 2.
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
}

void IoReuseIrp(PIRP irp, NTSTATUS status) {
    UCHAR flags = irp->AllocationFlags;
    // Size and stack count are passed by value, so they survive the clearing; the allocation flags
    // have to be saved and put back by hand.
    IoInitializeIrp(irp, irp->Size, irp->StackCount);
    irp->AllocationFlags = flags;
    irp->IoStatus.Status = status;
}

// The caller owns this IRP: a completion routine has to stop it with
// STATUS_MORE_PROCESSING_REQUIRED, and IoFreeIrp ends it.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    return newIrp(stackSize, IrpRecord{IrpKind::Driver, nullptr});
}

void IoFreeIrp(PIRP irp) {
    if (!irp) return;
    {
        std::lock_guard<std::mutex> lk(io().m);
        auto it = io().irps.find(irp);
        if (it == io().irps.end() || it->second.released) {
            DbgPrint("IoFreeIrp: %p is not an allocated IRP\n", static_cast<void*>(irp));
            return;
        }
    }
    // Called after the lock is dropped, because releaseIrp takes it itself and looks the IRP up
    // again.
    releaseIrp(irp);
}

// Builds an IRP that finishIrp winds up by itself: copying output back, freeing buffers, filling
// `iosb` and setting `event`. The caller sends it and does not free it after completion.
PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG inputLength,
                                   PVOID output, ULONG outputLength, BOOLEAN internal, PKEVENT event,
                                   PIO_STATUS_BLOCK iosb) {
    if (!device) return nullptr;
    IrpRecord rec{IrpKind::Built, nullptr};
    PIRP irp = newIrp(device->StackSize, rec);
    if (!irp) return nullptr;
    irp->UserEvent = event;
    irp->UserIosb = iosb;
    irp->UserBuffer = output;
    irp->RequestorMode = KernelMode;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    s->Parameters.DeviceIoControl.IoControlCode = code;
    s->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    s->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    // The buffers are freed here because IoFreeIrp releases just the packet, and finishIrp, which
    // would do it, does not run for an IRP that was not sent.
    auto fail = [&] {
        if (irp->MdlAddress) IoFreeMdl(irp->MdlAddress);
        if (irp->AssociatedIrp.SystemBuffer) ExFreePool(irp->AssociatedIrp.SystemBuffer);
        IoFreeIrp(irp);
        return nullptr;
    };
    IrpRecord* r;
    {
        std::lock_guard<std::mutex> lk(io().m);
        // The pointer stays good after unlocking: unordered_map does not move its elements when
        // others are added, and nobody else has this IRP yet.
        r = &io().irps[irp];
    }
    switch (METHOD_FROM_CTL_CODE(code)) {
    case METHOD_BUFFERED: {
        // One buffer serves both directions, so it takes the larger length: 8 bytes in and 32 out
        // give 32.
        ULONG len = inputLength > outputLength ? inputLength : outputLength;
        if (len) {
            void* sb = ExAllocatePoolWithTag(NonPagedPool, len, 0);
            if (!sb) return fail();
            // Without this, the bytes past the input would hold old pool contents, which the copy
            // back could hand to the caller.
            std::memset(sb, 0, len);
            if (input && inputLength) std::memcpy(sb, input, inputLength);
            irp->AssociatedIrp.SystemBuffer = sb;
            r->ownsSystemBuffer = true;
            r->copyBack = output && outputLength;
            r->output = output;
            r->outputLength = outputLength;
        }
        break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        if (input && inputLength) {
            void* sb = ExAllocatePoolWithTag(NonPagedPool, inputLength, 0);
            if (!sb) return fail();
            std::memcpy(sb, input, inputLength);
            irp->AssociatedIrp.SystemBuffer = sb;
            r->ownsSystemBuffer = true;
        }
        if (output && outputLength) {
            // Made without an IRP argument, so the next lines attach it by hand; finishIrp frees
            // it from there.
            PMDL mdl = IoAllocateMdl(output, outputLength, FALSE, FALSE, nullptr);
            if (!mdl) return fail();
            irp->MdlAddress = mdl;
            MmBuildMdlForNonPagedPool(mdl);
        }
        break;
    default:
        // No buffering in this method: the driver gets the caller's raw pointers, the input here
        // and the output through UserBuffer.
        s->Parameters.DeviceIoControl.Type3InputBuffer = input;
        break;
    }
    return irp;
}

// Passes the buffer on as UserBuffer without a system buffer or MDL, and fills length and offset
// for reads and writes alone.
PIRP IoBuildSynchronousFsdRequest(ULONG major, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                  PLARGE_INTEGER offset, PKEVENT event, PIO_STATUS_BLOCK iosb) {
    if (!device) return nullptr;
    PIRP irp = newIrp(device->StackSize, IrpRecord{IrpKind::Built, nullptr});
    if (!irp) return nullptr;
    irp->UserEvent = event;
    irp->UserIosb = iosb;
    irp->UserBuffer = buffer;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = static_cast<UCHAR>(major);
    if (major == IRP_MJ_READ || major == IRP_MJ_WRITE) {
        s->Parameters.Read.Length = length;
        if (offset) s->Parameters.Read.ByteOffset = *offset;
    }
    return irp;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    if (!device || !irp) bugCheck("IoCallDriver with a null device or IRP");
    // Location 1 is the lowest, so an IRP already there has none left to give the next driver;
    // stepping further would run into the IRP header.
    if (irp->CurrentLocation <= 1) bugCheck("NO_MORE_IRP_STACK_LOCATIONS");
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    // Recorded so that completion and cancellation can later pass the right device to the routines
    // of this location's driver.
    s->DeviceObject = device;
    if (s->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) return invalidDeviceRequest(device, irp);
    PDRIVER_DISPATCH fn = device->DriverObject->MajorFunction[s->MajorFunction];
    if (!fn) fn = invalidDeviceRequest;
    return fn(device, irp);
}

namespace {
bool cancelled(PIRP irp) {
    return irp->Cancel != FALSE;
}
} // namespace

void IofCompleteRequest(PIRP irp, CCHAR) {
    if (irp->CurrentLocation > irp->StackCount + 1) bugCheck("MULTIPLE_IRP_COMPLETE_REQUESTS");
    if (irp->IoStatus.Status == STATUS_PENDING) bugCheck("IoCompleteRequest with STATUS_PENDING");
    // Exchanged, as IoCancelIrp takes it: a cancel on another thread may be taking it at this moment.
    if (IoSetCancelRoutine(irp, nullptr))
        DbgPrint("IoCompleteRequest: IRP %p completed with a cancel routine still set\n",
                 static_cast<void*>(irp));
    // A driver stores its completion routine in the location below its own, so the routine found
    // here belongs to the driver one up. With 2 locations and completion at 1, the first routine
    // gets location 2's device and the second, set by the sender, gets null.
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (s->Control & SL_PENDING_RETURNED) != 0;
        PIO_COMPLETION_ROUTINE routine = s->CompletionRoutine;
        PVOID context = s->Context;
        // Read afresh on each step, since a routine may change the status and so decide which
        // routines above it run.
        const NTSTATUS status = irp->IoStatus.Status;
        const bool invoke = routine && ((NT_SUCCESS(status) && (s->Control & SL_INVOKE_ON_SUCCESS)) ||
                                        (!NT_SUCCESS(status) && (s->Control & SL_INVOKE_ON_ERROR)) ||
                                        (cancelled(irp) && (s->Control & SL_INVOKE_ON_CANCEL)));
        // Cleared before the call, because the routine may free or resend the IRP, after which the
        // location is no longer this loop's to write.
        s->CompletionRoutine = nullptr;
        s->Context = nullptr;
        s->Control = 0;
        IoSkipCurrentIrpStackLocation(irp);
        if (invoke) {
            PDEVICE_OBJECT dev = irp->CurrentLocation <= irp->StackCount
                                     ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                     : nullptr;
            // The routine has taken the IRP over and may have freed it, so nothing may touch it
            // here. If the owner completes it again later, the walk goes on from the current
            // location.
            if (routine(dev, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            IoMarkIrpPending(irp);
        }
    }
    finishIrp(irp);
}

void IoAcquireCancelSpinLock(PKIRQL irql) {
    KeAcquireSpinLock(&gCancelLock, irql);
}
void IoReleaseCancelSpinLock(KIRQL irql) {
    KeReleaseSpinLock(&gCancelLock, irql);
}

// Returns TRUE when a cancel routine was found and run, which does not mean the request has
// finished. A second call finds the routine already taken and returns FALSE.
BOOLEAN IoCancelIrp(PIRP irp) {
    UserIrpBlock* user = userBlockOf(irp);
    if (user) {
        uint32_t state = user->state.load(std::memory_order_acquire);
        do {
            // A failed exchange reloads the state, so this test is repeated before each try and a
            // block released in between is not counted.
            if (!(state & kBlockInUse) || (state & kBlockReleased)) return FALSE;
        } while (!user->state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel));
    } else {
        // A request that has already gone (completed and freed) is left alone.
        std::lock_guard<std::mutex> lk(io().m);
        auto it = io().irps.find(irp);
        if (it == io().irps.end() || it->second.released) return FALSE;
        ++it->second.cancelling;
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set before the routine is taken, so a driver that sets its routine too late to be found here
    // can still see the flag afterwards.
    irp->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (routine) {
        // The routine needs the saved level to release the lock, as it does not get it as an
        // argument.
        irp->CancelIrql = irql;
        PDEVICE_OBJECT dev = irp->CurrentLocation <= irp->StackCount
                                 ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                 : nullptr;
        routine(dev, irp); // releases the cancel spin lock
    } else {
        IoReleaseCancelSpinLock(irql);
    }
    if (user) {
        const uint32_t before = user->state.fetch_sub(1, std::memory_order_acq_rel);
        // True when this was the last cancel and the completion is already done, as in 0xC0000001
        // before the subtraction. Otherwise the completion or another cancel gives the block back.
        if ((before & kBlockReleased) && (before & kBlockCancels) == 1) giveBackUserBlock(*user);
        return routine ? TRUE : FALSE;
    }
    bool freeNow = false;
    {
        std::lock_guard<std::mutex> lk(io().m);
        auto it = io().irps.find(irp);
        // The entry is still there without checking, because releaseIrp does not remove one whose
        // count is above zero.
        if (--it->second.cancelling == 0 && it->second.released) {
            io().remove(it);
            freeNow = true;
        }
    }
    if (freeNow) kernelFree(irp);
    return routine ? TRUE : FALSE;
}

// ---- Power manager -------------------------------------------------------------------------------------
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    return IoCallDriver(device, irp);
}

void PoStartNextPowerIrp(PIRP) {}

// Records the device state and returns the one before it. For a system state nothing is stored and
// the result is zero.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state) {
    POWER_STATE old{};
    if (!device) return old;
    std::lock_guard<std::mutex> lk(io().m);
    if (type == DevicePowerState) {
        old.DeviceState = deviceInfo(device)->power;
        deviceInfo(device)->power = state.DeviceState;
    }
    return old;
}

namespace {
// Carries a power request from PoRequestPowerIrp to its completion routine, which frees it.
struct PowerRequest {
    PDEVICE_OBJECT device;
    UCHAR minor;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
    PDEVICE_OBJECT target;
};

NTSTATUS powerRequestDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* r = static_cast<PowerRequest*>(context);
    // Comes first, as the callback is given the status block inside the IRP that is freed below.
    if (r->completion) r->completion(r->device, r->minor, r->state, r->context, &irp->IoStatus);
    ObDereferenceObject(r->target);
    kernelFree(r);
    IoFreeIrp(irp);
    // The IRP is already freed, so the walk must stop here without looking at it again.
    return STATUS_MORE_PROCESSING_REQUIRED;
}
} // namespace

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, PIRP* out) {
    if (!device) return STATUS_INVALID_PARAMETER;
    if (minor != IRP_MN_SET_POWER && minor != IRP_MN_QUERY_POWER && minor != IRP_MN_WAIT_WAKE)
        return STATUS_INVALID_PARAMETER_2;
    // Sent to the top of the stack, so the drivers above `device` see it too. The reference is
    // held until powerRequestDone drops it.
    PDEVICE_OBJECT target = IoGetAttachedDeviceReference(device);
    PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
    auto* r = static_cast<PowerRequest*>(kernelAllocate(sizeof(PowerRequest)));
    if (!irp || !r) {
        if (irp) IoFreeIrp(irp);
        kernelFree(r);
        ObDereferenceObject(target);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *r = PowerRequest{device, minor, state, completion, context, target};
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
    s->MajorFunction = IRP_MJ_POWER;
    s->MinorFunction = minor;
    if (minor == IRP_MN_WAIT_WAKE) {
        s->Parameters.WaitWake.PowerState = state.SystemState;
    } else {
        s->Parameters.Power.Type = DevicePowerState;
        s->Parameters.Power.State = state;
    }
    IoSetCompletionRoutine(irp, powerRequestDone, r, TRUE, TRUE, TRUE);
    // Stored before sending, since the IRP may be completed and freed by the time the call below
    // returns.
    if (out) *out = irp;
    // Neither `irp` nor `r` may be used after this. The dispatch result is dropped because the
    // outcome goes to the completion callback, even when the request finishes at once.
    IoCallDriver(target, irp);
    return STATUS_PENDING;
}
