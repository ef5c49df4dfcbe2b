/*
 * Manages the reusable request blocks of the isochronous chains: their memory, their ownership and
 * the URBs built in them. A pool is given its block count, then allocated, then bound to an
 * endpoint, because binding may enlarge the buffers and can do so only once a block has its
 * capacity. After that, a claim walks the pool for the first free block and can fill its URB. Two
 * atomics decide whether a block is free: mInUse, dropped by release(), and mSequence, zeroed by
 * markDone(); both must be zero before it can be claimed again.
 */
#include "driver/stream/HVIsocRB.h"

#include "driver/core/Pool.h"
#include "driver/stream/USBDescriptors.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint64_t kAnyPhysicalAddress = 0x7FFFFFFFFFFFFFFFull;

// Bytes one IN packet of the endpoint may carry.
uint32_t inPacketBytes(const USBEndpoint* endpoint) {
    if (!endpoint) return 0;
    // With 1024 bytes and 3 transactions a packet carries 3072; a transaction count of 0 is taken
    // as 1.
    return static_cast<uint32_t>(endpoint->mMaxPacketSize) * std::max<uint32_t>(1, endpoint->mTransactions);
}
} // namespace

// Only sets the fields and frees nothing, so it is meant for a block that holds no memory yet.
void HVIsocRB::init() {
    mOwner = nullptr;
    mCapacity = 0;
    mPackets = nullptr;
    mStartFrame = mProcessed = 0;
    mInUse.store(0);
    mSequence.store(0);
    mIrp = nullptr;
    mUrb = nullptr;
    mUrbSize = 0;
    mBuffer = nullptr;
    mBufferSize = 0;
    mbDone.store(true);
    mbPerMicroframe = false;
    mRequestedFrames = 0;
    mStackSize = 0;
}

bool HVIsocRB::allocate(bool highSpeed, CCHAR stackSize) {
    free();
    mCapacity = highSpeed ? kPacketsHighSpeed : kPacketsFullSpeed;
    mStackSize = static_cast<uint8_t>(stackSize);
    mIrp = IoAllocateIrp(stackSize, FALSE);
    // For 5 packets this is 152 + 12 x 5 = 212 bytes, for 40 it is 632. If a later step fails, the
    // parts already obtained stay with the block until the next free().
    mUrbSize = kUrbHeaderBytes + 12 * mCapacity;
    mUrb = static_cast<_URB_ISOCH_TRANSFER*>(poolAllocate(mUrbSize));
    if (mUrb) std::memset(mUrb, 0, mUrbSize);
    mPackets = mUrb ? mUrb->IsoPacket : nullptr;
    mBuffer = static_cast<uint8_t*>(mContiguous.allocate(kAnyPhysicalAddress, kBytesPerPacket * mCapacity));
    mBufferSize = mBuffer ? kBytesPerPacket * mCapacity : 0;
    return isValid();
}

void HVIsocRB::free() {
    if (mIrp) IoFreeIrp(mIrp);
    mIrp = nullptr;
    poolFree(mUrb);
    mUrb = nullptr;
    mPackets = nullptr;
    mContiguous.free();
    mBuffer = nullptr;
    mBufferSize = 0;
    mInUse.store(0);
    mSequence.store(0);
    mbDone.store(true);
}

void HVIsocRB::reset() {
    mInUse.store(0);
    mSequence.store(0);
    mbDone.store(true);
    mProcessed = 0;
    mStartFrame = 0;
    mRequestedFrames = 0;
}

void HVIsocRB::initForStream(const USBEndpoint* endpoint, bool highSpeed) {
    mbPerMicroframe = highSpeed && endpoint && endpoint->bInterval == 1;
    if (!mCapacity || !endpoint) return;
    const uint64_t wanted = static_cast<uint64_t>(std::max(inPacketBytes(endpoint), kBytesPerPacket)) * mCapacity;
    // The buffer only grows. 40 packets of 3072 bytes need 122880 bytes, more than the 40960 from
    // allocate(). If that fails, the buffer is null and claim() refuses the block.
    if (wanted > mBufferSize) {
        mBuffer = static_cast<uint8_t*>(mContiguous.allocate(kAnyPhysicalAddress, wanted));
        mBufferSize = mBuffer ? static_cast<uint32_t>(wanted) : 0;
    }
}

bool HVIsocRB::claim(uint32_t sequence, uint32_t startFrame, uint32_t requestedFrames) {
    // A claimer that does not see 1 takes back its own increment. A block that was released but
    // not yet marked done still has its sequence and is refused too, so its data survives until it
    // is processed. `sequence` must not be 0, since that marks a block no request owns.
    if (mInUse.fetch_add(1, std::memory_order_acq_rel) + 1 != 1 || !mBuffer ||
        mSequence.load(std::memory_order_acquire) != 0) {
        mInUse.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    mbDone.store(true, std::memory_order_relaxed);
    mStartFrame = startFrame;
    mProcessed = 0;
    mSequence.store(sequence, std::memory_order_release);
    mRequestedFrames = requestedFrames;
    return true;
}

bool HVIsocRB::claimAndFill(uint32_t sequence, uint32_t startFrame, uint32_t packets,
                            const USBEndpoint* endpoint, uint32_t requestedFrames) {
    if (!claim(sequence, startFrame, requestedFrames)) return false;
    if (endpoint && mUrb) fillIn(endpoint->mPipeHandle, startFrame, packets, inPacketBytes(endpoint));
    return true;
}

void HVIsocRB::release() {
    // The loop stops at zero. A plain decrement could leave -1 after a second release, and the
    // next claim would then see 0 instead of 1 and fail.
    int32_t v = mInUse.load(std::memory_order_acquire);
    while (v > 0 && !mInUse.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) {
    }
}

uint32_t HVIsocRB::packetRoom(uint32_t packetBytes) const {
    uint32_t n = mCapacity;
    // A block with 40 packets and 40960 bytes has room for 13 packets of 3072.
    if (packetBytes && n * packetBytes > mBufferSize) n = mBufferSize / packetBytes;
    return n;
}

uint32_t HVIsocRB::feedbackValues(uint32_t* values, uint32_t maxValues, uint32_t& badLengths) const {
    badLengths = 0;
    if (!mUrb || !mPackets) return 0;
    const uint32_t n = std::min<uint32_t>({mUrb->NumberOfPackets, mCapacity, maxValues});
    for (uint32_t i = 0; i < n; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& p = mPackets[i];
        uint32_t v = 0;
        // The offset comes back from the bus: the sum would wrap for one near 4 GiB.
        if (mBuffer && p.Offset <= mBufferSize && mBufferSize - p.Offset >= 4)
            std::memcpy(&v, mBuffer + p.Offset, 4);
        if (p.Length != 3) ++badLengths;
        if (static_cast<NTSTATUS>(p.Status) < 0) v &= ~0xFFu;
        values[i] = v;
    }
    return n;
}

namespace {
void fillHeader(_URB_ISOCH_TRANSFER* urb, USBD_PIPE_HANDLE pipe, ULONG flags, uint32_t startFrame,
                uint32_t packets, void* buffer) {
    urb->Hdr.Length = static_cast<USHORT>(HVIsocRB::kUrbHeaderBytes + 12 * packets);
    urb->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    urb->Hdr.Status = 0;
    urb->PipeHandle = pipe;
    urb->TransferFlags = flags;
    urb->TransferBuffer = buffer;
    urb->TransferBufferMDL = nullptr;
    urb->UrbLink = nullptr;
    // Neither caller sets the flag for a start as soon as possible, so this frame decides when the
    // transfer begins.
    urb->StartFrame = startFrame;
    urb->NumberOfPackets = packets & 0xFF;
    urb->ErrorCount = 0;
}
} // namespace

uint32_t HVIsocRB::fillIn(USBD_PIPE_HANDLE pipe, uint32_t startFrame, uint32_t packets, uint32_t packetBytes) {
    if (!mUrb) return 0;
    packets = std::min(packets, packetRoom(packetBytes));
    fillHeader(mUrb, pipe, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, startFrame, packets, mBuffer);
    for (uint32_t i = 0; i < packets; ++i)
        mPackets[i] = {i * packetBytes, packetBytes, 0};
    mUrb->TransferBufferLength = packets * packetBytes;
    return packets;
}

uint32_t HVIsocRB::fillOut(USBD_PIPE_HANDLE pipe, uint32_t startFrame, uint32_t packets, const uint32_t* lengths) {
    if (!mUrb) return 0;
    packets = std::min(packets, mCapacity);
    fillHeader(mUrb, pipe, 0, startFrame, packets, mBuffer);
    uint32_t offset = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        // `offset` never passes mBufferSize, so the subtraction cannot wrap. With 5120 bytes,
        // lengths 3000 and 3000 become 3000 and 2120, and the packets after them 0. `lengths`
        // needs an entry for each packet built.
        const uint32_t length = std::min(lengths[i], mBufferSize - offset);
        mPackets[i] = {offset, length, 0};
        offset += length;
    }
    mUrb->TransferBufferLength = offset;
    return packets;
}

// ---- Pool ----

void HVIsocRBPool::init(int32_t count) {
    mCount = std::clamp(count, 4, kMaxBlocks);
    mbHighSpeed = false;
    mEndpoint = nullptr;
    for (HVIsocRB& rb : mRBs)
        rb.init();
}

bool HVIsocRBPool::allocate(bool highSpeed, CCHAR stackSize) {
    mbHighSpeed = highSpeed;
    bool ok = true;
    for (int32_t i = 0; i < mCount; ++i)
        ok = mRBs[i].allocate(highSpeed, stackSize) && ok;
    return ok;
}

void HVIsocRBPool::free() {
    for (int32_t i = 0; i < mCount; ++i)
        mRBs[i].free();
    mEndpoint = nullptr;
}

void HVIsocRBPool::initForStream(USBEndpoint* endpoint) {
    mEndpoint = endpoint;
    for (int32_t i = 0; i < mCount; ++i)
        mRBs[i].initForStream(endpoint, mbHighSpeed);
}

void HVIsocRBPool::resetAll() {
    for (int32_t i = 0; i < mCount; ++i)
        mRBs[i].reset();
}

HVIsocRB* HVIsocRBPool::claim(uint32_t sequence, uint32_t startFrame, uint32_t requestedFrames) {
    // Each block settles its own claim atomically, so two callers at once get different blocks.
    // Null means that every block refused.
    for (int32_t i = 0; i < mCount; ++i)
        if (mRBs[i].claim(sequence, startFrame, requestedFrames)) return &mRBs[i];
    return nullptr;
}

HVIsocRB* HVIsocRBPool::claimAndFill(uint32_t sequence, uint32_t startFrame, uint32_t packets,
                                     uint32_t requestedFrames) {
    for (int32_t i = 0; i < mCount; ++i)
        if (mRBs[i].claimAndFill(sequence, startFrame, packets, mEndpoint, requestedFrames)) return &mRBs[i];
    return nullptr;
}

HVIsocRB* HVIsocRBPool::hasPending() {
    for (int32_t i = 0; i < mCount; ++i)
        if (mRBs[i].isPending()) return &mRBs[i];
    return nullptr;
}

int32_t HVIsocRBPool::countPending() const {
    int32_t n = 0;
    for (int32_t i = 0; i < mCount; ++i)
        n += mRBs[i].isPending();
    return n;
}

HVIsocRB* HVIsocRBPool::oldestUnprocessed() {
    HVIsocRB* oldest = nullptr;
    for (int32_t i = 0; i < mCount; ++i) {
        HVIsocRB& rb = mRBs[i];
        if (!rb.isValid() || rb.isDone()) continue;
        // With start frames 2 and 0xFFFFFFFE the distance from the first to the second is -4, so
        // the second is older although its number is larger. On a tie the lower index stays.
        if (!oldest || frameDistance(oldest->mStartFrame, rb.mStartFrame) < 0) oldest = &rb;
    }
    return oldest;
}
