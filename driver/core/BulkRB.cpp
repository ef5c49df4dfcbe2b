/*
 * Keeps one IRP and one buffer for repeated bulk transfers and decides when the block is
 * destroyed. The claimed and dying bits share one atomic, so a claim, its release and a deletion
 * request cannot miss each other. Both prepare variants rebuild the URB and the next stack
 * location, so no URB field carries over from the last transfer.
 */
#include "driver/core/BulkRB.h"

#include "driver/core/KernelWait.h"
#include "driver/core/Pool.h"
#include "driver/core/Trace.h"

#include <cstring>

BulkRB::BulkRB(void* owner, uint16_t maxPacketSize, CCHAR stackSize)
    : mOwner(owner), mBufferSize(static_cast<uint32_t>(maxPacketSize) + kUrbBytes), mMaxPacketSize(maxPacketSize) {
    driverTrace("BulkRB::BulkRB(void* pOwner,maxPaketSize:%d,char stackSize)", maxPacketSize);
    mIrp = IoAllocateIrp(stackSize, FALSE);
    // For a packet size of 512 this is 640 bytes: 128 for the URB and 512 for the data.
    mBuffer = static_cast<uint8_t*>(poolNew(mBufferSize));
    mData = mBuffer ? mBuffer + kUrbBytes : nullptr;
}

BulkRB::~BulkRB() {
    if (mIrp) IoFreeIrp(mIrp);
    poolFree(mBuffer);
}

bool BulkRB::tryLock() {
    int32_t idle = 0;
    // Succeeds from exactly 0, so a block already marked dying cannot be claimed again.
    return mInUse.compare_exchange_strong(idle, kClaimed);
}

void BulkRB::release() {
    // fetch_and returns the old bits: 3 (claimed and dying) deletes the block, 1 (claimed) leaves
    // it idle for the next tryLock.
    if (mInUse.fetch_and(~kClaimed) & kDying) delete this;
}

void BulkRB::setDeleteOnRelease(bool flag) {
    mDeleteOnRelease = flag ? 1 : 0;
    if (!flag) return;
    // Exactly one of this call and the final release sees the other side done and deletes.
    if (!(mInUse.fetch_or(kDying) & kClaimed)) delete this;
}

void BulkRB::cancel() {
    if (!isClaimed() || !mIrp || !mBuffer) return;
    if (!IoCancelIrp(mIrp)) KeSleep(10);
}

PIRP BulkRB::prepare(uint32_t length, USBD_PIPE_HANDLE pipe, ULONG flags) {
    if (!mIrp || !mData) return nullptr;
    // Reinitialises the IRP, so it has to come before the next stack location is filled in.
    IoReuseIrp(mIrp, STATUS_SUCCESS);
    auto* request = urb();
    std::memset(request, 0, kUrbBytes);
    request->Hdr.Length = static_cast<USHORT>(kUrbBytes);
    request->Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    request->PipeHandle = pipe;
    request->TransferFlags = flags;
    request->TransferBufferLength = length;
    request->TransferBuffer = mData;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(mIrp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = request;
    return mIrp;
}

PIRP BulkRB::prepareWrite(uint32_t length, USBD_PIPE_HANDLE pipe) {
    return prepare(length, pipe, USBD_TRANSFER_DIRECTION_OUT);
}

PIRP BulkRB::prepareRead(uint32_t length, USBD_PIPE_HANDLE pipe) {
    // The data area holds exactly mMaxPacketSize bytes; a longer read would run past the buffer.
    if (length > mMaxPacketSize) length = mMaxPacketSize;
    return prepare(length, pipe, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
}
