// Isochronous request blocks: one reusable IRP, URB and data buffer per request, and the pools the
// four request chains (audio IN, audio OUT, feedback IN, keep-alive OUT) claim them from.
//
// A block is free when nothing holds it (mInUse 0) and no request owns it (mSequence 0). A claim
// moves mInUse from 0 to 1 (the only claimer that sees 1 wins), the completion routine releases it,
// and whoever processed the request marks it done (mbDone, mSequence 0). Allocation and freeing run
// at PASSIVE_LEVEL; everything else at any level up to DISPATCH_LEVEL, without allocating.
//
// Buffers are sized from the endpoint they serve (packet size x transactions x packets), never
// smaller than 1,024 bytes per packet, so that a high-bandwidth endpoint stays inside them.
#pragma once

#include "driver/core/ContiguousBuffer.h"
#include "platform/kernel/Io.h"
#include "platform/usb/Urb.h"

#include <atomic>
#include <cstdint>

class KernelDevice;
class USBEndpoint;

class HVIsocRB {
public:
    static constexpr uint32_t kPacketsFullSpeed = 5;
    static constexpr uint32_t kPacketsHighSpeed = 40;
    static constexpr uint32_t kBytesPerPacket = 1024;
    // The platform's URB holds one packet descriptor in its record.
    static constexpr uint32_t kUrbHeaderBytes = 152;

    void init();
    // IRP, URB and a zeroed buffer for 5 (or 40 at high speed) packets; false when memory is short.
    bool allocate(bool highSpeed, CCHAR stackSize);
    void free();
    // Forgets any request (stream start); only while nothing is pending.
    void reset();
    bool isValid() const { return mIrp && mUrb && mBuffer; }
    // Binds the block to its endpoint: the per-microframe flag, and a buffer large enough for the
    // endpoint's packets. PASSIVE_LEVEL, with nothing pending.
    void initForStream(const USBEndpoint* endpoint, bool highSpeed);

    bool claim(uint32_t sequence, uint32_t startFrame, uint32_t requestedFrames);
    // Claims and builds an isochronous IN transfer of `packets` packets (cut to what the URB and the
    // buffer hold) on `endpoint`.
    bool claimAndFill(uint32_t sequence, uint32_t startFrame, uint32_t packets, const USBEndpoint* endpoint,
                      uint32_t requestedFrames);
    bool isPending() const { return mInUse.load(std::memory_order_acquire) > 0; }
    // Drops the claim; a second release does nothing.
    void release();
    void markDone() {
        mbDone.store(true, std::memory_order_release);
        mSequence.store(0, std::memory_order_release);
    }
    bool isDone() const { return mbDone.load(std::memory_order_acquire); }
    uint32_t sequence() const { return mSequence.load(std::memory_order_acquire); }

    KernelDevice* getOwner() const { return mOwner; }
    void setOwner(KernelDevice* owner) { mOwner = owner; }
    _URB_ISOCH_TRANSFER* getUrb() const { return mUrb; }
    uint8_t* getBuffer() const { return mBuffer; }
    PIRP getIrp() const { return mIrp; }
    // The most packets of `packetBytes` the block can carry.
    uint32_t packetRoom(uint32_t packetBytes) const;
    // The values of a completed feedback request, one per packet it has (at most `maxValues`): the
    // four bytes at the packet's offset, 0 when they do not lie inside the buffer, the low byte
    // cleared for a failed packet. `badLengths` counts the packets whose length is not 3.
    uint32_t feedbackValues(uint32_t* values, uint32_t maxValues, uint32_t& badLengths) const;

    // Builds the URB of one transfer. IN: packets of `packetBytes` each; OUT: the lengths given (cut
    // so that the total stays inside the buffer). Answers the packets built.
    uint32_t fillIn(USBD_PIPE_HANDLE pipe, uint32_t startFrame, uint32_t packets, uint32_t packetBytes);
    uint32_t fillOut(USBD_PIPE_HANDLE pipe, uint32_t startFrame, uint32_t packets, const uint32_t* lengths);

    KernelDevice* mOwner = nullptr;
    uint32_t mCapacity = 0;
    USBD_ISO_PACKET_DESCRIPTOR* mPackets = nullptr;
    uint32_t mStartFrame = 0;
    uint32_t mProcessed = 0;
    std::atomic<int32_t> mInUse{0};
    std::atomic<uint32_t> mSequence{0};
    PIRP mIrp = nullptr;
    _URB_ISOCH_TRANSFER* mUrb = nullptr;
    uint32_t mUrbSize = 0;
    uint8_t* mBuffer = nullptr;
    uint32_t mBufferSize = 0;
    std::atomic<bool> mbDone{true};
    bool mbPerMicroframe = false;
    ContiguousBuffer mContiguous;
    uint32_t mRequestedFrames = 0;
    uint8_t mStackSize = 0;
};

class HVIsocRBPool {
public:
    static constexpr int32_t kMaxBlocks = 20;

    // Blocks in use: clamped to 4..20.
    void init(int32_t count);
    bool allocate(bool highSpeed, CCHAR stackSize);
    void free();
    void initForStream(USBEndpoint* endpoint);
    void resetAll();
    HVIsocRB* claim(uint32_t sequence, uint32_t startFrame, uint32_t requestedFrames);
    HVIsocRB* claimAndFill(uint32_t sequence, uint32_t startFrame, uint32_t packets, uint32_t requestedFrames);
    // The first pending block, or null.
    HVIsocRB* hasPending();
    int32_t countPending() const;
    // A valid block not yet processed, with the lowest start frame (compared as a signed distance).
    HVIsocRB* oldestUnprocessed();
    USBEndpoint* endpoint() const { return mEndpoint; }
    int32_t count() const { return mCount; }
    HVIsocRB& at(int32_t i) { return mRBs[i]; }

    int32_t mCount = 0;
    bool mbHighSpeed = false;
    HVIsocRB mRBs[kMaxBlocks];
    USBEndpoint* mEndpoint = nullptr;
};

// Frames on the bus counter compare by signed 32-bit distance, so the counter's wrap is no lateness.
inline int32_t frameDistance(uint32_t from, uint32_t to) {
    return static_cast<int32_t>(to - from);
}
