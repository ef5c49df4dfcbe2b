// The extension of the driver's two child devices: MidiChildDevice, on which the outside USB-MIDI
// driver loads, and MmeChildDevice, for the outside audio driver. The function device creates them
// at its start and deletes them at its removal; their PnP, power and requests are handled by the
// function device's dispatch routines.
#pragma once

#include "platform/kernel/Io.h"

#include <cstdint>

class HVKernelDevice;

inline constexpr ULONG kDeviceTypeFdo = 0x8002;
inline constexpr ULONG kDeviceTypeMmeChild = 0x8003;
inline constexpr ULONG kDeviceTypeMidiChild = 0x8004;

struct HVSubDeviceExtension {
    static constexpr uint32_t kHardwareIdCapacity = 256;
    static constexpr uint32_t kDeviceTextCapacity = 261;

    bool mbRemoved;        // surprise removal seen: internal requests fail
    bool mbForwardBlocked; // forwarding of the child's requests is suspended
    HVKernelDevice* mpParent;
    PDEVICE_OBJECT mpDeviceObject; // referenced for the extension's life
    KSPIN_LOCK mForwardLock;
    bool mbStarted;
    bool mbPoweredDown;
    bool mbReported; // in the parent's bus relations, neither stopped nor removed since
    char16_t mHardwareId[kHardwareIdCapacity];
    char16_t mDeviceText[kDeviceTextCapacity];

    // Records the parent and the device object (taking a reference) and builds the hardware id:
    // "USB\VID_vvvv&PID_pppp", followed by "&MI_nn" (or "&MIDI_nn" with the USB-MIDI form) when the
    // interface number is not 0 or the device's MIDI needs it; without ids the given text.
    void init(HVKernelDevice* parent, PDEVICE_OBJECT device, uint16_t vendorId, uint16_t productId,
              uint8_t interfaceNumber, bool interfaceSuffix, const char16_t* hardwareId,
              const char16_t* deviceText, bool usbMidiForm);
    // At PASSIVE_LEVEL drops the reference and deletes the device object; above it only traces.
    void removeDevice();
};
