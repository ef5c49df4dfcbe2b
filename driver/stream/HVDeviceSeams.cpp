// The device object's side of the MIDI engine: the engine's host (identity, pipes, the MIDI client of
// the function device, the TEAC panel), and the calls of configuration, stream control, the property
// commands and the I/O controls.
#include "driver/core/Trace.h"
#include "driver/stream/HVDevice.h"

#include <cstring>
#include <new>

namespace {

// Forwards whatever the function device cannot take to nowhere: a device object without an owner
// (tests of the stream library) still runs the engine.
class NullMidiClient : public MidiInClient {
public:
    void forwardMidiInTwoCable(const uint8_t*) override {}
    void forwardMidiInEvent(const uint8_t*, uint32_t) override {}
    void forwardMidiInBulk(const uint8_t*) override {}
    void forwardMidiInFiltered(const uint8_t*, uint32_t) override {}
    void forwardMidiInStream(const uint8_t*, uint32_t) override {}
};
// One instance serves all devices, which works because the class holds no state.
NullMidiClient gNoMidiClient;

} // namespace

// Adapter through which the MIDI engine sees the device. Its answers are read from the device at
// the time of the call, so a changed rate or service key needs no notice to the engine. It keeps a
// reference to the device and must not outlive it; midiHost creates it and midiEngineTerminate
// deletes it.
class HVDeviceMidiHost final : public MidiEngineHost {
public:
    explicit HVDeviceMidiHost(HVDevice& device) : mDevice(device) {}

    DeviceIdentity identity() const override { return mDevice.identity(); }
    bool hasUsbMidiInterface() const override { return mDevice.hasUsbMidiInterface(); }
    bool usesMidiEngine() const override { return mDevice.usesMidiEngine(); }
    bool isBulkStreamingDevice() const override { return mDevice.isBulkStreamingDevice(); }
    uint32_t currentRate() const override { return static_cast<uint32_t>(mDevice.mSettings.header.config.rate); }
    int32_t bulkOutFramesPerBlock() const override { return mDevice.mRtsBulkOutFramesPerBlock; }
    // The engine holds its pipes as untyped pointers. They are the USBEndpoint pointers handed
    // over by midiEngineAttachPipes, and the casts here and in the next two methods rely on that.
    USBD_PIPE_HANDLE pipeHandle(void* pipe) const override {
        return pipe ? static_cast<USBD_PIPE_HANDLE>(static_cast<USBEndpoint*>(pipe)->mPipeHandle) : nullptr;
    }
    uint32_t pipePacketSize(void* pipe) const override {
        if (!pipe) return 0;
        const auto* endpoint = static_cast<USBEndpoint*>(pipe);
        // A nonzero mPacketSize overrides the endpoint's maximum, as with the 64 that
        // midiEngineAttachPipes sets for bulk streaming devices.
        return endpoint->mPacketSize ? endpoint->mPacketSize : endpoint->mMaxPacketSize;
    }
    NTSTATUS resetPipe(void* pipe) override {
        // No pipe means nothing to reset, which counts as success. A real pipe needs the owner to
        // be set, since the lower device comes from it.
        return pipe ? static_cast<USBEndpoint*>(pipe)->resetPipe(mDevice.mpOwner->lowerDevice()) : STATUS_SUCCESS;
    }
    void onMidiInPipeHalted() override { mDevice.onMidiInPipeHalted(); }
    const char16_t* serviceKey() const override { return mDevice.mServiceKeyPath; }

    void forwardMidiInTwoCable(const uint8_t* packet) override { client().forwardMidiInTwoCable(packet); }
    void forwardMidiInEvent(const uint8_t* bytes, uint32_t count) override { client().forwardMidiInEvent(bytes, count); }
    void forwardMidiInBulk(const uint8_t* packet) override { client().forwardMidiInBulk(packet); }
    void forwardMidiInFiltered(const uint8_t* bytes, uint32_t count) override {
        client().forwardMidiInFiltered(bytes, count);
    }
    void forwardMidiInStream(const uint8_t* buffer, uint32_t length) override {
        client().forwardMidiInStream(buffer, length);
    }

    // Stored as a signed number, so 0xFFFF becomes -1.
    void setPanelValue(uint16_t value) override { mDevice.mUs3xxData.panelValue = static_cast<int16_t>(value); }
    void us3xxUpdateSwitches(uint8_t switchByte, bool notify) override {
        mDevice.us3xxUpdateSwitches(switchByte, notify);
    }
    // Hands out the device's own record, so whatever the engine changes in it is seen by the
    // device at once.
    Us3xxLevelRecord& levelRecord() override { return mDevice.mUs3xxLevels; }

private:
    // Looked up anew for each forwarded packet, so a client that comes or goes later is noticed.
    // The caller gets a usable reference even without an owner or client.
    MidiInClient& client() {
        MidiInClient* c = mDevice.mpOwner ? mDevice.mpOwner->midiInClient() : nullptr;
        return c ? *c : gNoMidiClient;
    }

    HVDevice& mDevice;
};

// Creates the host on first use and gives it to the engine. If the allocation fails the pointer
// stays null, the engine is given null, and the next call tries again.
MidiEngineHost* HVDevice::midiHost() {
    if (!mpMidiHost) {
        mpMidiHost = new (std::nothrow) HVDeviceMidiHost(*this);
        mMidiEngine.init(mpMidiHost);
    }
    return mpMidiHost;
}

void HVDevice::midiEngineAttachPipes() {
    // The engine needs its host before it is given pipes.
    midiHost();
    void* in = nullptr;
    void* out = nullptr;
    USBInterface* interface = nullptr;
    // Only vendor protocol devices get an interface here: the MIDI one if they have it, otherwise
    // the audio output one. For the rest the engine is attached without pipes.
    if (isVendorProtocolDevice()) interface = hasUsbMidiInterface() ? m_pcMidiInterface : m_pcOutInterface;
    if (interface) {
        // Output prefers a bulk endpoint and falls back to interrupt; input prefers the reverse.
        USBEndpoint* o = interface->findBulkOutEndpoint(0);
        if (!o) o = interface->findInterruptOutEndpoint();
        USBEndpoint* i = interface->findInterruptInEndpoint();
        if (!i) i = interface->findBulkInEndpoint();
        // Bulk streaming devices use their own choice of output endpoint, which replaces the one
        // found above even when it is null. The 64 set here is what pipePacketSize then reports.
        if (isBulkStreamingDevice()) {
            o = interface->findBulkOutEndpoint(4);
            if (o) o->mPacketSize = 64;
        }
        in = i;
        out = o;
    }
    mMidiEngine.attachPipes(mpOwner ? mpOwner->lowerDevice() : nullptr, interface != nullptr, in, out);
}

void HVDevice::midiEngineDetachPipes() {
    mMidiEngine.detachPipes();
}

void HVDevice::midiEngineConfigure(CCHAR stackSize, bool highSpeed) {
    midiHost();
    mMidiEngine.configure(stackSize, highSpeed);
}

void HVDevice::midiEngineStart() {
    mMidiEngine.start();
}

void HVDevice::midiEngineStop() {
    mMidiEngine.stop();
}

void HVDevice::midiEngineTerminate() {
    // Without a host there is nothing to tear down, so a second call does nothing. The order below
    // matters: the engine ends while its host still exists, then drops its pointer, and only then
    // is the host deleted.
    if (!mpMidiHost) return;
    mMidiEngine.term();
    mMidiEngine.init(nullptr);
    delete mpMidiHost;
    mpMidiHost = nullptr;
}

void HVDevice::midiEngineRearmInput() {
    mMidiEngine.rearmInput(true);
}

NTSTATUS HVDevice::midiEngineFootSwitch(PropertyCommand& command, bool set) {
    uint32_t value = 0;
    // Setting takes the first payload word and leaves the record as it was; reading puts the value
    // into that same word.
    if (set) {
        std::memcpy(&value, command.payload, sizeof value);
        mMidiEngine.setFootSwitchValue(value);
        return STATUS_SUCCESS;
    }
    value = mMidiEngine.footSwitchValue();
    std::memcpy(command.payload, &value, sizeof value);
    return STATUS_SUCCESS;
}

NTSTATUS HVDevice::midiEngineWrite(const void* data, uint32_t length) {
    return mMidiEngine.write(static_cast<const uint8_t*>(data), length);
}

uint32_t HVDevice::midiEngineWritePort(uint32_t cable, const uint8_t* bytes, uint32_t count) {
    // Cable 1 goes to port 1; any other number goes to port 2.
    return cable == 1 ? mMidiEngine.writePort1(bytes, count) : mMidiEngine.writePort2(bytes, count);
}

NTSTATUS HVDevice::setSerialVolumeParameters(const void* data, uint32_t length) {
    return mMidiEngine.setSerialVolumeParameters(data, length);
}

NTSTATUS HVDevice::getSerialVolumeParameters(void* data, uint32_t length) {
    return mMidiEngine.getSerialVolumeParameters(data, length);
}

