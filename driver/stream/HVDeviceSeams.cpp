// Members of the device object that other makers' device support fills. Until it does, each does
// what it does for the synthesizer: no mixer, codec or MIDI engine exists, and the requests that only
// those features serve answer STATUS_NOT_IMPLEMENTED.
#include "driver/stream/HVDevice.h"

// ---- Other makers' devices ----
void HVDevice::updateInputSelector(HVDeviceFile*, uint32_t) {}
void HVDevice::WM8776LoadRegisters() {}
NTSTATUS HVDevice::WM8776Get(PropertyCommand&) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::WM8776Set(PropertyCommand&) {
    return STATUS_NOT_IMPLEMENTED;
}
void HVDevice::applyStereoMixMode(uint16_t, bool) {}
NTSTATUS HVDevice::setStereoMixMode(uint32_t, bool) {
    return STATUS_NOT_IMPLEMENTED;
}
bool HVDevice::us3xxStereoMixMode() const {
    return false;
}
bool HVDevice::us3xx6ChannelOutMode() const {
    return false;
}
void HVDevice::us3xxInitState() {}
void HVDevice::us3xxLoadMixerBinary(const char16_t*) {}
void HVDevice::us3xxBringMixerToDevice() {}
NTSTATUS HVDevice::us3xxMixerEff_READ(void*) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::us3xxMixerEff_WRITE(const void*) {
    return STATUS_NOT_IMPLEMENTED;
}
void HVDevice::saveMixerBinaries() {}
NTSTATUS HVDevice::readUC3UserFlash(void*) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::writeUC3UserFlash(void*) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::us3xxPanelState(PropertyCommand&) {
    return STATUS_NOT_IMPLEMENTED;
}
void HVDevice::chooseDMAEncoder() {}
void HVDevice::allocateBulkIrps(CCHAR) {}
void HVDevice::createRIAAFilters() {}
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
void HVDevice::buildDummyDescriptor() {}
void HVDevice::setDefaultDeviceStrings() {}
