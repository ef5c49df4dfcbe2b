/*
 * Sets up and tears down the extension of a child device. init takes a reference on the device
 * object, which removeDevice drops before deleting it, so the two must be paired.
 */
#include "driver/HVSubDeviceExtension.h"

#include "driver/core/Irql.h"
#include "driver/core/Trace.h"
#include "platform/kernel/Ob.h"

#include <cstdio>
#include <cstring>

namespace {

// Copies at most capacity - 1 characters and always terminates; longer text is cut and null gives
// an empty string. The capacity must be at least 1.
void copyText(char16_t* destination, size_t capacity, const char16_t* text) {
    size_t n = 0;
    if (text) {
        while (n + 1 < capacity && text[n]) {
            destination[n] = text[n];
            ++n;
        }
    }
    destination[n] = 0;
}

} // namespace

void HVSubDeviceExtension::init(HVKernelDevice* parent, PDEVICE_OBJECT device, uint16_t vendorId,
                                uint16_t productId, uint8_t interfaceNumber, bool interfaceSuffix,
                                const char16_t* hardwareId, const char16_t* deviceText, bool usbMidiForm) {
    mpParent = parent;
    mpDeviceObject = device;
    ObReferenceObject(device);
    mbRemoved = mbForwardBlocked = mbStarted = mbPoweredDown = mbReported = false;
    KeInitializeSpinLock(&mForwardLock);
    std::memset(mHardwareId, 0, sizeof mHardwareId);
    if (vendorId || productId || interfaceNumber) {
        char text[64];
        int n = std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", vendorId, productId);
        // Ids 0x1234 and 0x0001 with interface 2 give "USB\VID_1234&PID_0001&MI_02".
        if (interfaceNumber || interfaceSuffix)
            std::snprintf(text + n, sizeof text - n, usbMidiForm ? "&MIDI_%02X" : "&MI_%02X",
                          interfaceNumber);
        // Widens the ASCII text; the memset above supplies the terminator.
        for (size_t i = 0; text[i] && i + 1 < kHardwareIdCapacity; ++i)
            mHardwareId[i] = static_cast<char16_t>(text[i]);
    } else {
        copyText(mHardwareId, kHardwareIdCapacity, hardwareId);
    }
    copyText(mDeviceText, kDeviceTextCapacity, deviceText);
}

void HVSubDeviceExtension::removeDevice() {
    const uint8_t irql = getCurrentIrql();
    if (irql > kPassiveLevel) {
        driverTrace("ASSERT HVSubDeviceExtension::removeDevice() IRQL is %d\n", irql);
        return;
    }
    PDEVICE_OBJECT device = mpDeviceObject;
    // Cleared first, so a second call finds null and neither dereferences nor deletes again.
    mpDeviceObject = nullptr;
    if (!device) return;
    ObDereferenceObject(device);
    IoDeleteDevice(device);
}
