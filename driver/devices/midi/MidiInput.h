// MIDI input of the engine: which parser a device's IN transfers get, and what each parser hands on
// from a transfer that completed. Device packets go to the MIDI client; the TEAC US-3xx parser
// reads controller groups (0x0B 0xB0 controller value) that carry the front panel, levels and
// footswitches.
#pragma once

#include "driver/core/DeviceIdentity.h"
#include "driver/devices/midi/FootSwitches.h"

#include <atomic>
#include <cstdint>

enum class MidiInParser : uint8_t {
    TwoCable, // inACR_M4_M4_C1: the 9-byte two-cable packet
    Event,    // MidiEngine::onEventInComplete
    Bulk,     // MidiEngine::onBulkInComplete
    Filtered, // MidiEngine::onFilteredInComplete: the MIDI bytes of an 8-byte packet
    Stream,   // MidiEngine::onStreamInComplete: USB-MIDI event packets
    Us366,    // MidiEngine::onUs366InComplete: TEAC controller groups
};

struct MidiInParserChoice {
    MidiInParser parser;
    int32_t inLength; // bytes asked of each IN transfer
};

// The rules in order, a later match overriding an earlier one: every device, USB-MIDI interfaces,
// the TEAC US-3xx family, the event and filtered packet devices, then the bulk-streaming devices by
// rate. `rate` is the current sample rate.
MidiInParserChoice chooseMidiInParser(const DeviceIdentity& device, bool hasUsbMidiInterface,
                                      bool isBulkStreamingDevice, uint32_t rate);

// Where the engine's input goes: the MIDI client's callbacks. The buffers hold at least the bytes
// named; the packet callbacks always get a whole 9-byte packet.
class MidiInClient {
public:
    virtual ~MidiInClient() = default;
    virtual void forwardMidiInTwoCable(const uint8_t* packet) = 0;
    virtual void forwardMidiInEvent(const uint8_t* bytes, uint32_t count) = 0;
    virtual void forwardMidiInBulk(const uint8_t* packet) = 0;
    virtual void forwardMidiInFiltered(const uint8_t* bytes, uint32_t count) = 0;
    virtual void forwardMidiInStream(const uint8_t* buffer, uint32_t length) = 0;
};

// The device's double-buffered 64-byte level record: the parser fills the current half, readers
// copy the other one, which holds the last complete record. Written from completion context, read
// from anywhere: bytes and index are atomic.
class Us3xxLevelRecord {
public:
    static constexpr uint32_t kBytes = 64;
    void flip();                                  // the other half becomes current, zeroed
    void store(uint32_t offset, uint8_t value);   // into the current half
    void copyCompleted(uint8_t* destination) const; // the half that is not current

private:
    std::atomic<uint8_t> mHalves[2][kBytes] = {};
    std::atomic<uint32_t> mCurrent{0};
};

// The TEAC US-3xx state the controller groups change.
class Us3xxPanel {
public:
    virtual ~Us3xxPanel() = default;
    virtual void setPanelValue(uint16_t value) = 0;
    virtual void us3xxUpdateSwitches(uint8_t switchByte, bool notify) = 0;
    virtual Us3xxLevelRecord& levelRecord() = 0;
};

class MidiInput {
public:
    static constexpr uint8_t kFiller = 0xFD;

    void init(); // no controller seen, footswitches idle with mapping 0, 0

    // Hands on the `received` bytes of a completed transfer as `parser` says. A transfer shorter
    // than a packet is completed with filler, so bytes of an earlier transfer never go out again;
    // an empty one carries nothing. `controlByte` goes into footswitch events.
    void deliver(MidiInParser parser, const uint8_t* data, uint32_t received, uint8_t controlByte,
                 MidiInClient& client, Us3xxPanel& panel);

    // One 4-byte TEAC group. A group with a wrong header is traced and changes nothing.
    void us366ParseMidi(const uint8_t* group, uint8_t controlByte, MidiInClient& client, Us3xxPanel& panel);

    uint16_t value16 = 0;       // controllers 102 and 103 build the panel value
    uint8_t lastController = 0; // of the previous valid group
    FootSwitches footSwitches;

private:
    void sendFootSwitchEvent(const FootSwitchEvent& event, uint8_t controlByte, MidiInClient& client);
};
