// Members of the device object that the MIDI engine and bulk streaming of other makers' devices fill.
// Until they do, each does what it does for the synthesizer: no MIDI engine exists, and the requests
// that only those features serve answer STATUS_NOT_IMPLEMENTED.
#include "driver/stream/HVDevice.h"

// ---- Other makers' devices ----
void HVDevice::chooseDMAEncoder() {}
void HVDevice::allocateBulkIrps(CCHAR) {}
void HVDevice::midiEngineAttachPipes() {}
void HVDevice::midiEngineDetachPipes() {}
void HVDevice::midiEngineConfigure(CCHAR, bool) {}
void HVDevice::midiEngineTerminate() {}
void HVDevice::midiEngineRearmInput() {}
NTSTATUS HVDevice::midiEngineFootSwitch(PropertyCommand&, bool) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::midiEngineWrite(const void*, uint32_t) {
    return STATUS_NOT_IMPLEMENTED;
}
uint32_t HVDevice::midiEngineWritePort(uint32_t, const uint8_t*, uint32_t) {
    return 0;
}
NTSTATUS HVDevice::setSerialVolumeParameters(const void*, uint32_t) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::getSerialVolumeParameters(void*, uint32_t) {
    return STATUS_NOT_IMPLEMENTED;
}
