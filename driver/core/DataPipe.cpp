#include "driver/core/DataPipe.h"

#include "driver/core/KernelWait.h"
#include "driver/core/Trace.h"
#include "platform/kernel/Ob.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kDetached = 1;
constexpr int32_t kDetachWaitMs = 1000;

uint32_t loadShared(const uint32_t& field) {
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).load(std::memory_order_acquire);
}
void storeShared(uint32_t& field, uint32_t value) {
    std::atomic_ref<uint32_t>(field).store(value, std::memory_order_release);
}

// An empty reader ring of the driver's capacity.
void resetReaderRing(DataPipeReaderRing& ring) {
    storeShared(ring.header.writeIndex, 0);
    storeShared(ring.header.readIndex, 0);
    storeShared(ring.header.fill, 0);
    storeShared(ring.header.capacity, DataPipe::kRingCapacity);
    std::memset(ring.data, 0, sizeof ring.data);
}

} // namespace

void DataPipe::init() {
    mWriters.close(false);
    KeInitializeSpinLock(&mInLock);
    mWriting = false;
    mOutWritten = mOutTaken = mOutResetMark = 0;
    for (BulkRB*& block : mBlocks)
        block = nullptr;
    KeInitializeEvent(&mIdle, NotificationEvent, FALSE);
    mIoCount.reset();
    mStopOut = mStopIn = true;
    mReader.init();
    mReaderEvent = nullptr;
    mReaderFile = nullptr;
    mReaderWrite = 0;
    clearEndpoints();
}

bool DataPipe::closeWriters() {
    return mWriters.close(KeGetCurrentIrql() == PASSIVE_LEVEL);
}

void DataPipe::setEndpoints(const DataPipeEndpoint& in, const DataPipeEndpoint& out, PDEVICE_OBJECT lowerDevice) {
    const bool open = closeWriters();
    mLowerDevice = lowerDevice;
    mInPacketSize = in.pipe ? in.maxPacketSize : 0;
    mOutPacketSize = out.pipe ? out.maxPacketSize : 0;
    mInPipe = in.pipe;
    mOutPipe = out.pipe;
    if (open) mWriters.open();
}

void DataPipe::clearEndpoints() {
    const bool open = closeWriters();
    mInPipe = nullptr;
    mOutPipe = nullptr;
    mInPacketSize = 0;
    mOutPacketSize = 0;
    if (open) mWriters.open();
}

bool DataPipe::hasBlocks() const {
    for (const BulkRB* block : mBlocks)
        if (!block) return false;
    return true;
}

void DataPipe::createRequestBlocks(CCHAR stackSize) {
    const bool open = closeWriters();
    for (BulkRB*& block : mBlocks)
        if (!block) block = new (std::nothrow) BulkRB(this, kBlockPacketSize, stackSize);
    if (open) mWriters.open();
}

void DataPipe::destroyRequestBlocks() {
    detach();
    // No writer is inside while a block dies (an idle one dies at once).
    closeWriters();
    for (BulkRB*& block : mBlocks) {
        if (block) block->setDeleteOnRelease(true);
        block = nullptr;
    }
}

void DataPipe::ioDecrement() {
    if (mIoCount.decrement() == 0) KeSetEvent(&mIdle, IO_NO_INCREMENT, FALSE);
}

// ---- Output --------------------------------------------------------------------------------------------

NTSTATUS DataPipe::write(const uint8_t* bytes, uint32_t n) {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL || !mOutPipe.load()) return STATUS_DEVICE_CONFIGURATION_ERROR;
    const EntryGate::Pass pass(mWriters);
    if (!pass || stopped()) return STATUS_DEVICE_BUSY;
    if (mWriting.exchange(true, std::memory_order_acquire)) return STATUS_DEVICE_BUSY;
    // Room is counted from what the sender has taken: bytes a reset dropped that it has not yet
    // skipped may still be on their way out of the ring.
    const uint64_t written = mOutWritten.load(std::memory_order_relaxed);
    const uint64_t queued = written - mOutTaken.load(std::memory_order_acquire);
    const bool fits = n <= kRingCapacity - queued;
    if (fits) {
        const uint32_t at = static_cast<uint32_t>(written % kRingCapacity);
        const uint32_t first = n < kRingCapacity - at ? n : kRingCapacity - at;
        std::memcpy(mOut + at, bytes, first);
        std::memcpy(mOut, bytes + first, n - first);
        mOutWritten.store(written + n, std::memory_order_release);
    }
    mWriting.store(false, std::memory_order_release);
    if (!fits) return STATUS_DEVICE_BUSY;
    // Queued is accepted: bytes a stop keeps in the ring leave at the next attach, and a failed
    // transfer loses its bytes as any does. A failure here would have the caller write them twice.
    sendNext();
    return STATUS_SUCCESS;
}

NTSTATUS DataPipe::sendNext() {
    // A caller that finds another sending leaves its call to it: two senders could each take bytes
    // and submit them in the other order.
    uint32_t served = mSendRequests.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (served != 1) return STATUS_SUCCESS;
    NTSTATUS status;
    for (;;) {
        status = sendOnce();
        const uint32_t left = mSendRequests.fetch_sub(served, std::memory_order_acq_rel) - served;
        if (left == 0) break;
        served = left;
    }
    return status;
}

void DataPipe::dropReset() {
    const uint64_t mark = mOutResetMark.load(std::memory_order_acquire);
    if (mark > mOutTaken.load(std::memory_order_relaxed)) mOutTaken.store(mark, std::memory_order_release);
}

NTSTATUS DataPipe::sendOnce() {
    dropReset();
    if (stopped()) return STATUS_DEVICE_BUSY;
    const USBD_PIPE_HANDLE pipe = mOutPipe.load();
    if (!pipe) return STATUS_INVALID_DEVICE_STATE;
    BulkRB* block = nullptr;
    for (Block b : {kOut1, kOut2}) {
        if (mBlocks[b] && mBlocks[b]->tryLock()) {
            block = mBlocks[b];
            break;
        }
    }
    // Both busy: the running transfer's completion goes on with the sending.
    if (!block) return STATUS_SUCCESS;
    const uint64_t taken = mOutTaken.load(std::memory_order_relaxed);
    const uint64_t queued = mOutWritten.load(std::memory_order_acquire) - taken;
    const uint32_t n = queued < kBlockPacketSize ? static_cast<uint32_t>(queued) : kBlockPacketSize;
    PIRP irp = n ? block->prepareWrite(n, pipe) : nullptr;
    if (irp) {
        const uint32_t at = static_cast<uint32_t>(taken % kRingCapacity);
        const uint32_t first = n < kRingCapacity - at ? n : kRingCapacity - at;
        std::memcpy(block->getData(), mOut + at, first);
        std::memcpy(block->getData() + first, mOut, n - first);
        mOutTaken.store(taken + n, std::memory_order_release);
    }
    if (!n) {
        block->release();
        return STATUS_SUCCESS;
    }
    if (!irp) {
        block->release();
        return STATUS_INVALID_PARAMETER;
    }
    ioIncrement();
    IoSetCompletionRoutine(irp, onWriteComplete, block, TRUE, TRUE, TRUE);
    // The completion routine runs however the lower driver ends the request, and gives the block and
    // the count back itself.
    const NTSTATUS status = IoCallDriver(mLowerDevice, irp);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

NTSTATUS DataPipe::onWriteComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* block = static_cast<BulkRB*>(context);
    auto* pipe = static_cast<DataPipe*>(block->owner());
    // A failed transfer loses its bytes; the next ones go on.
    if (!irp->Cancel && irp->IoStatus.Status != STATUS_CANCELLED) pipe->sendNext();
    block->release();
    pipe->ioDecrement();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void DataPipe::reset() {
    mOutResetMark.store(mOutWritten.load(std::memory_order_acquire), std::memory_order_release);
    // The sender skips the dropped bytes at its next turn: this one, unless a sender is at work,
    // which then takes another turn.
    sendNext();
}

void DataPipe::getFifoStatus(int32_t& queued, int32_t& free) {
    // Each count read no later than the one it is taken from; a sender and a writer at work
    // meanwhile can leave more than a ring between them, which is a full ring.
    const uint64_t taken = mOutTaken.load(std::memory_order_acquire);
    const uint64_t mark = mOutResetMark.load(std::memory_order_acquire);
    const uint64_t written = mOutWritten.load(std::memory_order_acquire);
    const uint64_t used = std::min<uint64_t>(written - taken, kRingCapacity);
    queued = static_cast<int32_t>(std::min<uint64_t>(written - std::max(mark, taken), kRingCapacity));
    free = static_cast<int32_t>(kRingCapacity - used);
}

// ---- Reader ----------------------------------------------------------------------------------------------

NTSTATUS DataPipe::attach(void* userRing, uint32_t length, PFILE_OBJECT file) {
    if (mReaderFile) return file == mReaderFile ? STATUS_SUCCESS : STATUS_DEVICE_ALREADY_ATTACHED;
    if (!userRing || length != sizeof(DataPipeReaderRing)) return STATUS_INVALID_PARAMETER;
    auto* ring = static_cast<DataPipeReaderRing*>(mReader.map(userRing, sizeof(DataPipeReaderRing)));
    if (!ring) return STATUS_INVALID_PARAMETER;
    mReaderWrite = 0;
    mHeldLength = 0;
    resetReaderRing(*ring);
    storeShared(ring->detached, 0);
    const uint64_t handle = std::atomic_ref<uint64_t>(ring->event).load();
    PVOID event = nullptr;
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (handle && NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(handle), EVENT_MODIFY_STATE,
                                                       *ExEventObjectType, UserMode, &event, nullptr))) {
        mReaderEvent = static_cast<PKEVENT>(event);
        if (!mInPipe.load() || !mOutPipe.load())
            status = STATUS_DEVICE_CONFIGURATION_ERROR;
        else if (!hasBlocks())
            status = STATUS_INSUFFICIENT_RESOURCES;
        else
            status = STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        releaseReader();
        return status;
    }
    mStopOut = mStopIn = false;
    KeClearEvent(&mIdle);
    ioIncrement(); // the reader's own count
    mReaderFile = file;
    mWriters.open();
    // Bytes left in the output ring from an earlier attachment go out now.
    sendNext();
    return STATUS_SUCCESS;
}

NTSTATUS DataPipe::rearmRead(PFILE_OBJECT file) {
    if (!mReaderFile || file != mReaderFile || !mReader.isMapped()) return STATUS_INVALID_DEVICE_STATE;
    if (auto* ring = static_cast<DataPipeReaderRing*>(mReader.acquire())) {
        KIRQL old;
        KeAcquireSpinLock(&mInLock, &old);
        mReaderWrite = 0;
        mHeldLength = 0;
        resetReaderRing(*ring);
        KeReleaseSpinLock(&mInLock, old);
        mReader.release();
    }
    return startRead();
}

NTSTATUS DataPipe::startRead() {
    if (stopped()) return STATUS_DEVICE_BUSY;
    const USBD_PIPE_HANDLE pipe = mInPipe.load();
    if (!pipe) return STATUS_DEVICE_CONFIGURATION_ERROR;
    BulkRB* block = nullptr;
    for (Block b : {kIn1, kIn2}) {
        if (mBlocks[b] && mBlocks[b]->tryLock()) {
            block = mBlocks[b];
            break;
        }
    }
    if (!block) return STATUS_DEVICE_BUSY;
    PIRP irp = block->prepareRead(mInPacketSize.load(), pipe);
    if (!irp) {
        block->release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ioIncrement();
    IoSetCompletionRoutine(irp, onReadComplete, block, TRUE, TRUE, TRUE);
    const NTSTATUS status = IoCallDriver(mLowerDevice, irp);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

NTSTATUS DataPipe::onReadComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* block = static_cast<BulkRB*>(context);
    auto* pipe = static_cast<DataPipe*>(block->owner());
    const NTSTATUS status = irp->IoStatus.Status;
    if (irp->PendingReturned) {
        if (!irp->Cancel && status == STATUS_SUCCESS) {
            const uint32_t received = block->urb()->TransferBufferLength;
            const uint32_t whole = (received < block->maxPacketSize() ? received : block->maxPacketSize()) & ~3u;
            // A full ring holds the transfer and stops reading: the unit keeps what follows.
            if (whole && pipe->deliver(block->getData(), whole) == Delivery::Full) {
                block->release();
                pipe->ioDecrement();
                return STATUS_MORE_PROCESSING_REQUIRED;
            }
        }
        // The next read takes the other block while this one is still claimed.
        if (status == STATUS_SUCCESS || status == STATUS_UNSUCCESSFUL) pipe->startRead();
    }
    block->release();
    pipe->ioDecrement();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

DataPipe::Delivery DataPipe::deliver(const uint8_t* data, uint32_t n) {
    auto* ring = static_cast<DataPipeReaderRing*>(mReader.acquire());
    if (!ring) return Delivery::Dropped;
    Delivery result = Delivery::Done;
    KIRQL old;
    KeAcquireSpinLock(&mInLock, &old);
    // The client's side of the header, read once: a damaged one drops the transfer.
    const uint32_t read = loadShared(ring->header.readIndex);
    const uint32_t fill = loadShared(ring->header.fill);
    const bool sane = read < kRingCapacity && fill <= kRingCapacity;
    if (sane && n > kRingCapacity - fill && n <= sizeof mHeld && mHeldLength == 0) {
        std::memcpy(mHeld, data, n);
        mHeldLength = n;
        result = Delivery::Full;
    } else if (sane && n <= kRingCapacity - fill) {
        const uint32_t first = n < kRingCapacity - mReaderWrite ? n : kRingCapacity - mReaderWrite;
        std::memcpy(ring->data + mReaderWrite, data, first);
        std::memcpy(ring->data, data + first, n - first);
        mReaderWrite = (mReaderWrite + n) % kRingCapacity;
        storeShared(ring->header.writeIndex, mReaderWrite);
        std::atomic_ref<uint32_t>(ring->header.fill).fetch_add(n, std::memory_order_acq_rel);
    } else {
        driverTrace("DataPipe::deliver - %u bytes dropped (read:%u fill:%u)\n", n, read, fill);
        result = Delivery::Dropped;
    }
    KeReleaseSpinLock(&mInLock, old);
    if (mReaderEvent) KeSetEvent(mReaderEvent, IO_NO_INCREMENT, FALSE);
    mReader.release();
    return result;
}

NTSTATUS DataPipe::resumeRead(PFILE_OBJECT file) {
    if (!mReaderFile || file != mReaderFile || !mReader.isMapped()) return STATUS_INVALID_DEVICE_STATE;
    KIRQL old;
    KeAcquireSpinLock(&mInLock, &old);
    uint8_t held[sizeof mHeld];
    const uint32_t n = mHeldLength;
    std::memcpy(held, mHeld, n);
    mHeldLength = 0;
    KeReleaseSpinLock(&mInLock, old);
    if (n == 0) return STATUS_SUCCESS;
    // Still no room: held again, and the client asks again once it has read.
    if (deliver(held, n) == Delivery::Full) return STATUS_SUCCESS;
    return startRead();
}

void DataPipe::releaseReader() {
    if (auto* ring = static_cast<DataPipeReaderRing*>(mReader.acquire())) {
        if (mReaderEvent) {
            if (!loadShared(ring->detached)) storeShared(ring->detached, kDetached);
            KeSetEvent(mReaderEvent, IO_NO_INCREMENT, FALSE);
        }
        mReader.release();
    }
    // Waits for the last completion still using the ring.
    mReader.unmap();
    if (mReaderEvent) ObDereferenceObject(mReaderEvent);
    mReaderEvent = nullptr;
}

NTSTATUS DataPipe::detach() {
    if (!mReaderFile) return STATUS_SUCCESS;
    mStopOut = mStopIn = true;
    closeWriters();
    if (auto* ring = static_cast<DataPipeReaderRing*>(mReader.acquire())) {
        storeShared(ring->detached, kDetached);
        mReader.release();
    }
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) return STATUS_DEVICE_CONFIGURATION_ERROR;
    for (Block b : {kIn1, kIn2, kOut1, kOut2})
        if (mBlocks[b]) mBlocks[b]->cancel();
    ioDecrement(); // the reader's count
    if (KeWaitForEvent(&mIdle, kDetachWaitMs, 24) != STATUS_SUCCESS)
        driverTrace("DataPipe::detach - transfers still running after %d ms\n", kDetachWaitMs);
    releaseReader();
    mReaderFile = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS DataPipe::detachFrom(PFILE_OBJECT file) {
    if (!mReaderFile) return STATUS_SUCCESS;
    if (file != mReaderFile) return STATUS_INVALID_DEVICE_STATE;
    return detach();
}

void DataPipe::onFileClose(PFILE_OBJECT file) {
    if (mReaderFile && file == mReaderFile) detach();
}
