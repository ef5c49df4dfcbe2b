/*
 * Prepares the bridge's audio buffer and calls the outside driver through callback and context
 * addresses kept as integers in the head. callClient and notifyClient do nothing unless both their
 * callback and the context are set, so forgetClient silences both.
 */
#include "driver/MmeBridge.h"

#include "driver/core/Pool.h"

#include <atomic>
#include <cstring>

void MmeBridge::init(HvDriverSM* driverSM) {
    std::memset(&mHead, 0, sizeof mHead);
    mHead.sharedBlock = reinterpret_cast<uintptr_t>(driverSM);
    mpClientFile = nullptr;
    mpBridgeBuffer = static_cast<ClientAudioBuffer*>(poolNew(sizeof(ClientAudioBuffer)));
    // Does nothing when the allocation above failed.
    resetBuffer();
}

void MmeBridge::resetBuffer() {
    if (!mpBridgeBuffer) return;
    mpBridgeBuffer->ring.init(2, 44100);
    mpBridgeBuffer->mTriggerFrames = 256;
    mpBridgeBuffer->triggerBase = 0xFFFFFFFF;
    mpBridgeBuffer->armed = 0;
}

void MmeBridge::freeBuffer() {
    poolFree(mpBridgeBuffer);
    mpBridgeBuffer = nullptr;
}

void MmeBridge::callClient(uint32_t code) {
    auto callback = reinterpret_cast<MmeClientCallback>(static_cast<uintptr_t>(mHead.clientCallback));
    auto* context = reinterpret_cast<void*>(static_cast<uintptr_t>(mHead.context));
    if (!context || !callback) return;
    // Stored before the call so that the client finds the buffer's address when its callback runs;
    // 0 is published when there is no buffer.
    std::atomic_ref<uint64_t>(mHead.publishedBuffer).store(reinterpret_cast<uintptr_t>(mpBridgeBuffer));
    callback(context, code, this);
}

int32_t MmeBridge::notifyClient(uint32_t code, uint32_t value) {
    auto callback = reinterpret_cast<MmeNotifyCallback>(static_cast<uintptr_t>(mHead.notifyCallback));
    auto* context = reinterpret_cast<void*>(static_cast<uintptr_t>(mHead.context));
    if (!context || !callback) return 0;
    return callback(context, code, value);
}

// The attached flag, the shared block and the bridge buffer stay as they are.
void MmeBridge::forgetClient() {
    mHead.notifyCallback = 0;
    mHead.clientCallback = 0;
    mHead.periodCallback = 0;
    mHead.context = 0;
}
