// Members of the device object that the streaming engine, the client wake-ups and data pipe, and
// the MIDI engine and bulk streaming of other makers' devices fill. Until they do, each does what it
// does for the synthesizer: no stream runs (stop and suspend find nothing to do, no client output is
// ready), no MIDI engine exists, and the requests that only those features serve answer
// STATUS_NOT_IMPLEMENTED.
#include "driver/core/Trace.h"
#include "driver/stream/HVDevice.h"

// ---- Streaming engine ----
void HVDevice::stopStreaming(bool) {}
bool HVDevice::suspendStreaming() {
    return false;
}
void HVDevice::startStream() {}
void HVDevice::irqlOnStreamBroken(const char* origin) {
    driverTrace("HVDevice::irqlOnStreamBroken from %s\n", origin);
    stopStreaming(false);
}
void HVDevice::stopRtsThread() {}
void HVDevice::onDeviceRemoved() {}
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
NTSTATUS HVDeviceFile::attach(const StreamControlRequest&) {
    return STATUS_NOT_IMPLEMENTED;
}
void HVDeviceFile::detach() {
    m_bIsFileReady = false;
}
bool HVDevice::readClientOutput(int32_t*, uint32_t) {
    return false;
}

// ---- Data pipe ----
void HVDevice::detachDataPipe() {}
void HVDevice::createDataPipeRequestBlocks(CCHAR, bool) {}
void HVDevice::dataPipeFileClosing(PFILE_OBJECT) {}
NTSTATUS HVDevice::dataPipeInPacketSize(uint32_t&) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::dataPipeOutPacketSize(uint32_t&) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::dataPipeWrite(const void*, uint32_t) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::dataPipeAttachReader(PFILE_OBJECT, void*, uint32_t) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::dataPipeRearm(PFILE_OBJECT) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::dataPipeDetachReader(PFILE_OBJECT) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::dataPipeFifoStatus(DataPipeFifoStatus&) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::dataPipeReset(PFILE_OBJECT) {
    return STATUS_NOT_IMPLEMENTED;
}

// ---- Other makers' devices ----
void HVDevice::chooseDMAEncoder() {}
void HVDevice::allocateBulkIrps(CCHAR) {}
void HVDevice::midiEngineAttachPipes() {}
void HVDevice::midiEngineDetachPipes() {}
void HVDevice::midiEngineConfigure(CCHAR, bool) {}
void HVDevice::midiEngineTerminate() {}
NTSTATUS HVDevice::midiEngineFootSwitch(PropertyCommand&, bool) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::midiEngineWrite(const void*, uint32_t) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::setSerialVolumeParameters(const void*, uint32_t) {
    return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS HVDevice::getSerialVolumeParameters(void*, uint32_t) {
    return STATUS_NOT_IMPLEMENTED;
}
