// A reusable bulk request block: an IRP and a buffer holding the URB (its first 128 bytes) and the
// data after it. A block is claimed for one transfer or preparation at a time (interlocked); one
// marked delete-on-release dies at its final release, or at once when idle.
#pragma once

#include "driver/core/RefCountedObject.h"
#include "platform/kernel/Io.h"
#include "platform/usb/Urb.h"

#include <atomic>
#include <cstdint>

class BulkRB : public RefCountedObject {
public:
    static constexpr uint32_t kUrbBytes = 128;

    // Allocates the IRP (`stackSize` locations) and the buffer; either may be null when memory is
    // short, and the block then prepares nothing.
    BulkRB(void* owner, uint16_t maxPacketSize, CCHAR stackSize);
    ~BulkRB() override;

    // Claims an idle block; false when it is busy or dying.
    bool tryLock();
    // Gives the claim back; a block marked delete-on-release is deleted here.
    void release();
    // Marks the block; an idle one is deleted at once (do not touch it afterwards either way).
    void setDeleteOnRelease(bool flag);
    // Cancels a claimed block's IRP; when the cancel is refused, sleeps 10 ms.
    void cancel();
    // Builds the bulk URB (OUT: flags 0 and the length as given; IN: direction in, short transfers
    // allowed, the length cut to the block's packet size) and the IRP's next stack location for
    // IOCTL_INTERNAL_USB_SUBMIT_URB. Null without IRP or data area.
    PIRP prepareWrite(uint32_t length, USBD_PIPE_HANDLE pipe);
    PIRP prepareRead(uint32_t length, USBD_PIPE_HANDLE pipe);

    uint8_t* getData() const { return mData; }
    _URB_BULK_OR_INTERRUPT_TRANSFER* urb() const {
        return reinterpret_cast<_URB_BULK_OR_INTERRUPT_TRANSFER*>(mBuffer);
    }
    PIRP irp() const { return mIrp; }
    void* owner() const { return mOwner; }
    uint16_t maxPacketSize() const { return mMaxPacketSize; }
    bool isClaimed() const { return (mInUse.load() & kClaimed) != 0; }

private:
    static constexpr int32_t kClaimed = 1;
    static constexpr int32_t kDying = 2;

    PIRP prepare(uint32_t length, USBD_PIPE_HANDLE pipe, ULONG flags);

    void* mOwner;
    uint8_t* mData = nullptr;
    std::atomic<int32_t> mInUse{0}; // kClaimed while claimed; kDying once marked delete-on-release
    uint32_t mBufferSize;
    PIRP mIrp = nullptr;
    uint8_t* mBuffer = nullptr;
    uint8_t mDeleteOnRelease = 0;
    uint16_t mMaxPacketSize;
};
static_assert(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) == BulkRB::kUrbBytes);
