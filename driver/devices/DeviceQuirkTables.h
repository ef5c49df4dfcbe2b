// The seven quirk lists: fixed lists of other makers' devices, each behind one predicate. The
// synthesizer is on none of them. Two lists hold only at high speed: they take the flag and answer
// it for a listed device.
#pragma once

#include "driver/devices/DeviceRow.h"

class DeviceQuirkTables {
public:
    static bool skipsDigitalRateDetection(const DeviceIdentity& id);
    static bool keepsStreamingDuringRequests(const DeviceIdentity& id);
    static bool isVendorProtocolDevice(const DeviceIdentity& id);
    static bool usesMidiEngine(const DeviceIdentity& id);
    static bool hasUsbMidiInterface(const DeviceIdentity& id);
    static bool isBulkStreamingDevice(const DeviceIdentity& id, bool highSpeed);
    static bool isVendorIsocDevice(const DeviceIdentity& id, bool highSpeed);
    // The parsed configurations are rewritten before the streaming search: the listed devices and
    // every vendor-protocol device.
    static bool needsDummyDescriptor(const DeviceIdentity& id);
    // Two-interface devices whose streaming interfaces carry vendor class codes.
    static bool needsAudioClassMarking(const DeviceIdentity& id);

    // The lists themselves, in the order they are tested.
    static DeviceList skipsDigitalRateDetectionList();
    static DeviceList keepsStreamingDuringRequestsList();
    static DeviceList vendorProtocolList();
    static DeviceList midiEngineList();
    static DeviceList usbMidiInterfaceList();
    static DeviceList bulkStreamingList();
    static DeviceList vendorIsocList();
    static DeviceList dummyDescriptorList();
    static DeviceList audioClassMarkingList();
};
