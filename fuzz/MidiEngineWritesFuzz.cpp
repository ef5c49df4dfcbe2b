// Any bytes through the MIDI engine's write paths of a started engine, for each OUT writer: control
// bytes (MidiEngine::write) and both cables (writePort1/2). The engine has pipes but the stack has no
// handle for them, so every packet is built from the queues and then dropped: the builders and the
// queues see every byte, nothing is read past them, and a cable never takes more than it has room for.
//
// Input: byte 0 picks the device (two-cable, one-cable at high speed, USB-MIDI interface); then
// records of (operation, length, bytes).
#include "driver/devices/midi/MidiEngine.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzRoot.h"

#include <cstdlib>
#include <string>

namespace {

using fuzzing::check;

struct Host : MidiEngineHost {
    DeviceIdentity id;
    bool usbMidi = false;
    DeviceIdentity identity() const override { return id; }
    bool hasUsbMidiInterface() const override { return usbMidi; }
    bool usesMidiEngine() const override { return true; }
    bool isBulkStreamingDevice() const override { return false; }
    uint32_t currentRate() const override { return 44100; }
    int32_t bulkOutFramesPerBlock() const override { return 10; }
    USBD_PIPE_HANDLE pipeHandle(void*) const override { return nullptr; }
    uint32_t pipePacketSize(void*) const override { return 64; }
    NTSTATUS resetPipe(void*) override { return STATUS_SUCCESS; }
    void onMidiInPipeHalted() override {}
    const char16_t* serviceKey() const override { return nullptr; }
    void forwardMidiInTwoCable(const uint8_t*) override {}
    void forwardMidiInEvent(const uint8_t*, uint32_t) override {}
    void forwardMidiInBulk(const uint8_t*) override {}
    void forwardMidiInFiltered(const uint8_t*, uint32_t) override {}
    void forwardMidiInStream(const uint8_t*, uint32_t) override {}
    void setPanelValue(uint16_t) override {}
    void us3xxUpdateSwitches(uint8_t, bool) override {}
    Us3xxLevelRecord& levelRecord() override { return levels; }
    Us3xxLevelRecord levels;
};

struct Root {
    Root() { fuzzing::usePrivateRoot("midi-engine-writes"); }
};

} // namespace

// One configured engine per writer, started and stopped around every input.
struct Rig {
    explicit Rig(int kind) {
        switch (kind) {
        case 0: host.id = {0x1A4E, 0x7011, 0x0100}; break;
        case 1: host.id = {0x15E4, 0x0071, 0x0100}; break;
        default:
            host.id = {0x0644, 0x8041, 0x0100};
            host.usbMidi = true;
            break;
        }
        engine.init(&host);
        engine.attachPipes(nullptr, true, &in, &out);
        engine.configure(2, true);
    }
    Host host;
    MidiEngine engine;
    int in = 0, out = 0;
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Root root;
    static Rig rigs[3] = {Rig(0), Rig(1), Rig(2)};
    if (size < 1) return 0;
    MidiEngine& engine = rigs[data[0] % 3].engine;
    engine.start();
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t op = data[at] % 4;
        size_t n = data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        const uint8_t* bytes = data + at;
        at += n;
        const uint32_t count = static_cast<uint32_t>(n);
        switch (op) {
        case 0: {
            // Within one queue's room the write never waits.
            engine.queues().empty();
            const uint32_t c = count > ByteFifo256::kCapacity ? ByteFifo256::kCapacity : count;
            check(engine.write(bytes, c) == STATUS_SUCCESS);
            break;
        }
        case 1: check(engine.writePort1(bytes, count) <= count); break;
        case 2: check(engine.writePort2(bytes, count) <= count); break;
        default: engine.setFootSwitchValue(count * 0x10101u); check(engine.footSwitchValue() <= 0x10001u); break;
        }
    }
    engine.stop();
    check(engine.pending() == 0);
    engine.queues().empty();
    return 0;
}
