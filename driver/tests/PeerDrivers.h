// Small stand-ins for the outside drivers that load on the driver's child devices: a USB-MIDI
// driver on MidiChildDevice and an audio driver on MmeChildDevice. Each attaches above its child PDO,
// passes PnP and power down, and records what the driver calls back; the MIDI one gives its
// registration back when it is removed. Tests send the children internal requests through them.
#pragma once

#include "driver/core/DriverInterface.h"
#include "platform/kernel/Wdm.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace drivertest {

struct PeerDrivers {
    static constexpr const char* kMidiId = "USB\\VID_133E&PID_0815&MI_01";
    static constexpr const char* kAudioId = "MEDIA\\OQXAUDIOADAPTER";

    // Registers both packages (before or after the kernel starts).
    static void install();
    // The child PDO each peer sits on, or null before it loaded.
    static PDEVICE_OBJECT midiChild();
    static PDEVICE_OBJECT audioChild();

    // The MIDI client's registration record and what it was called back with.
    static MidiClientInterface& midiClient();
    // A valid registration record of the peer (the record is its own address).
    static MidiClientInterface validRegistration();
    static std::vector<uint32_t> midiEvents();
    static std::vector<std::vector<uint8_t>> countedPackets();

    // The audio driver's callbacks: client codes, notify codes, period calls.
    static MmeAttachRequest audioRegistration(uint32_t version = kInterfaceVersion);
    static std::vector<uint32_t> clientCodes();
    static int periodCalls();
    static void* lastPublishedBuffer();
    static void clearRecords();
};

// One internal device-control request to `device`: IoControlCode `code`, the user buffer and the
// first argument as given. Answers the status it completed with; `pending` tells whether the
// request was left pending by the driver.
NTSTATUS sendInternal(PDEVICE_OBJECT device, ULONG code, void* userBuffer, void* argument1 = nullptr,
                      bool* pending = nullptr);

} // namespace drivertest
