#include "driver/devices/DeviceQuirkTables.h"

// The rows of other makers' devices join these lists with the support for those devices; until
// then every list is empty and every predicate answers false, as it does for the synthesizer.
DeviceList DeviceQuirkTables::skipsDigitalRateDetectionList() {
    return {};
}
DeviceList DeviceQuirkTables::keepsStreamingDuringRequestsList() {
    return {};
}
DeviceList DeviceQuirkTables::vendorProtocolList() {
    return {};
}
DeviceList DeviceQuirkTables::midiEngineList() {
    return {};
}
DeviceList DeviceQuirkTables::usbMidiInterfaceList() {
    return {};
}
DeviceList DeviceQuirkTables::bulkStreamingList() {
    return {};
}
DeviceList DeviceQuirkTables::vendorIsocList() {
    return {};
}

bool DeviceQuirkTables::skipsDigitalRateDetection(const DeviceIdentity& id) {
    return listContains(skipsDigitalRateDetectionList(), id);
}
bool DeviceQuirkTables::keepsStreamingDuringRequests(const DeviceIdentity& id) {
    return listContains(keepsStreamingDuringRequestsList(), id);
}
bool DeviceQuirkTables::isVendorProtocolDevice(const DeviceIdentity& id) {
    return listContains(vendorProtocolList(), id);
}
bool DeviceQuirkTables::usesMidiEngine(const DeviceIdentity& id) {
    return listContains(midiEngineList(), id);
}
bool DeviceQuirkTables::hasUsbMidiInterface(const DeviceIdentity& id) {
    return listContains(usbMidiInterfaceList(), id);
}
bool DeviceQuirkTables::isBulkStreamingDevice(const DeviceIdentity& id, bool highSpeed) {
    return listContains(bulkStreamingList(), id) && highSpeed;
}
bool DeviceQuirkTables::isVendorIsocDevice(const DeviceIdentity& id, bool highSpeed) {
    return listContains(vendorIsocList(), id) && highSpeed;
}
