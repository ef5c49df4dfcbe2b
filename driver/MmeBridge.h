// The state of the connection to the outside audio driver that loads on MmeChildDevice. Its address
// is what that driver's callbacks receive, so its first 112 bytes are an MmeAttachRequest: the
// callbacks and context it registered, the device's records, the attached flag and the buffer
// published before each client callback. When attached, the bridge owns one streaming client of
// the device: a file on a shared-block slot whose ring is the bridge's own ClientAudioBuffer.
#pragma once

#include "driver/core/DriverInterface.h"

class HVDeviceFile;
class HvDriverSM;

struct MmeBridge {
    MmeAttachRequest mHead;
    HVDeviceFile* mpClientFile;         // driver only
    ClientAudioBuffer* mpBridgeBuffer;  // driver only

    // Zeroes the head, keeps the shared block, allocates the bridge buffer (null when memory is
    // short) and resets it.
    void init(HvDriverSM* driverSM);
    // The bridge buffer as a 2-channel ring at 44,100 Hz with a 256-frame trigger, not armed.
    void resetBuffer();
    void freeBuffer();
    // With a context and a client callback: publishes the bridge buffer and calls back.
    void callClient(uint32_t code);
    // The notify callback's answer, or 0 without one.
    int32_t notifyClient(uint32_t code, uint32_t value);
    bool isRegistered() const { return mHead.context && mHead.clientCallback; }
    bool hasAttachCallbacks() const { return mHead.clientCallback && mHead.periodCallback; }
    bool isAttached() const { return mHead.attached != 0; }
    // Forgets the context and the callbacks.
    void forgetClient();
};
static_assert(sizeof(MmeBridge) == 128 && offsetof(MmeBridge, mpClientFile) == 112);
