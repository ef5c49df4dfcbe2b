// The device object's data pipe requests and its real-time thread bank.
#include "driver/core/Trace.h"
#include "driver/stream/HVDevice.h"

namespace {

// Gives a default DataPipeEndpoint when the endpoint is missing or has no pipe handle yet, so a
// device without a data pipe in one direction needs no special case in
// createDataPipeRequestBlocks.
DataPipeEndpoint endpointOf(const USBEndpoint* endpoint) {
    DataPipeEndpoint e;
    if (endpoint && endpoint->mPipeHandle) {
        e.pipe = endpoint->mPipeHandle;
        e.maxPacketSize = endpoint->mMaxPacketSize;
    }
    return e;
}

} // namespace

// ---- Thread bank -----------------------------------------------------------------------------------------

void HVDevice::stopRtsThread() {
    mThreadBank.stop();
}

// The thread bank's report is passed on to the owner, which decides how to handle it.
void HVDevice::handleStreamBroken(KernelThreadBank& bank) {
    mpOwner->dispatchHandleStreamBroken(bank);
}

// ---- Data pipe ---------------------------------------------------------------------------------------------

void HVDevice::destroyDataPipeRequestBlocks() {
    mDataPipe.destroyRequestBlocks();
}

// The pipe is detached while its endpoints are still set, and only then are they cleared.
void HVDevice::detachDataPipe() {
    mDataPipe.detach();
    mDataPipe.clearEndpoints();
}

// The request blocks are created before the endpoints are handed over. The speed argument has no
// effect here; packet limits come from the endpoints themselves.
void HVDevice::createDataPipeRequestBlocks(CCHAR stackSize, bool) {
    mDataPipe.createRequestBlocks(stackSize);
    mDataPipe.setEndpoints(endpointOf(mpDataPipeIn), endpointOf(mpDataPipeOut), mpOwner->lowerDevice());
}

void HVDevice::dataPipeFileClosing(PFILE_OBJECT file) {
    mDataPipe.onFileClose(file);
}

NTSTATUS HVDevice::dataPipeInPacketSize(uint32_t& size) {
    size = mDataPipe.getInPacketSize();
    return STATUS_SUCCESS;
}

NTSTATUS HVDevice::dataPipeOutPacketSize(uint32_t& size) {
    size = mDataPipe.getOutPacketSize();
    return STATUS_SUCCESS;
}

NTSTATUS HVDevice::dataPipeWrite(const void* data, uint32_t length) {
    return mDataPipe.write(static_cast<const uint8_t*>(data), length);
}

// The file goes along with the ring so that the later rearm, resume and detach calls can name the
// same reader.
NTSTATUS HVDevice::dataPipeAttachReader(PFILE_OBJECT file, void* ring, uint32_t length) {
    return mDataPipe.attach(ring, length, file);
}

NTSTATUS HVDevice::dataPipeRearm(PFILE_OBJECT file) {
    return mDataPipe.rearmRead(file);
}

NTSTATUS HVDevice::dataPipeResume(PFILE_OBJECT file) {
    return mDataPipe.resumeRead(file);
}

NTSTATUS HVDevice::dataPipeDetachReader(PFILE_OBJECT file) {
    return mDataPipe.detachFrom(file);
}

NTSTATUS HVDevice::dataPipeFifoStatus(DataPipeFifoStatus& status) {
    mDataPipe.getFifoStatus(status.queued, status.free);
    return STATUS_SUCCESS;
}

// The reset acts on the pipe as a whole, whichever file asks for it, so it is not limited to the
// caller's own reader.
NTSTATUS HVDevice::dataPipeReset(PFILE_OBJECT) {
    mDataPipe.reset();
    return STATUS_SUCCESS;
}
