// Members of the device object that the streaming engine, and the MIDI engine and bulk streaming of
// other makers' devices fill. Until they do, each does what it does for the synthesizer: no stream runs
// (stop and suspend find nothing to do, no client output is ready), no MIDI engine exists, and the
// requests that only those features serve answer STATUS_NOT_IMPLEMENTED.
#include "driver/stream/HVDevice.h"

// ---- Streaming engine ----
void HVDevice::stopStreaming(bool) {}
bool HVDevice::suspendStreaming() {
    return false;
}
void HVDevice::startStream() {}
void HVDevice::onDeviceRemoved() {
    destroyDataPipeRequestBlocks();
    stopStreaming(true);
    if (!mFiles) return;
    for (int32_t i = 0; i < mFiles->count(); ++i)
        mFiles->at(i)->releaseBuffer();
}
void HVDevice::allocateIsocRBs(CCHAR) {}
void HVDevice::initIsocPools() {}
void HVDevice::selectZeroBandwidthAlternates() {}
void HVDevice::selectStreamingAlternates() {}
void HVDevice::attachStreamingFile(HVDeviceFile*) {}
void HVDevice::detachStreamingFile(HVDeviceFile*) {}
NTSTATUS HVDevice::readInterruptInProperty(PropertyCommand&) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::propertyZero(PropertyCommand&) {
    return STATUS_NOT_IMPLEMENTED;
}
void HVDevice::serviceTransfer(KernelThreadBank::Counter) {}
NTSTATUS HVDeviceFile::attach(const StreamControlRequest&) {
    return STATUS_NOT_IMPLEMENTED;
}
void HVDeviceFile::checkTrigger(const AudioSM&, uint32_t&) {}
void HVDeviceFile::detach() {
    m_bIsFileReady = false;
}
bool HVDevice::readClientOutput(int32_t*, uint32_t) {
    return false;
}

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
