/*
 * Picks the parser for a device's MIDI IN transfers and turns each completed transfer into
 * callbacks on the MIDI client or changes to the front panel. The choice walks an ordered rule
 * table; deliver then pads, strips or splits the bytes as the parser demands. TEAC transfers are
 * cut into 4-byte groups whose meaning can depend on the group before, so value16, lastController
 * and the footswitch state carry over from one transfer to the next. Groups must therefore be
 * handed in as they arrived, and init resets that state.
 */
#include "driver/devices/midi/MidiInput.h"

#include "driver/core/Trace.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

struct DeviceId {
    uint16_t vendor;
    uint16_t product;
};

constexpr DeviceId kTeacUs3xx[] = {{0x0644, 0x8040}, {0x0644, 0x8041}, {0x0644, 0x8048}, {0x0644, 0x8046}};
constexpr DeviceId kEventPackets[] = {{0x0644, 0x800E}, {0x0644, 0x8021}, {0x0644, 0x800F}, {0x0644, 0x8020},
                                      {0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8034}, {0x0644, 0x8035},
                                      {0x0644, 0x8025}, {0x0A4A, 0x0014}, {0x1210, 0x001A}, {0x1210, 0x0018},
                                      {0x1210, 0x0019}};
constexpr DeviceId kFilteredPackets[] = {
    {0x15E4, 0x0071}, {0x15E4, 0x002C}, {0x15E4, 0x0079}, {0x15E4, 0x0026}, {0x15E4, 0x0075}};
constexpr DeviceId kD064[] = {{0x0A4A, 0xD064}};

// Keeps the length an earlier rule set: an event packet device that also has a USB-MIDI interface
// ends with the Event parser and 512, not 9.
constexpr int32_t kUnchanged = 0;

struct MidiInRule {
    enum Match : uint8_t { kEveryDevice, kUsbMidiInterface, kListed, kBulkBaseRate, kBulkDoubleRate };
    Match match;
    std::span<const DeviceId> devices;
    MidiInParser parser;
    int32_t inLength;
};

// The last match wins. A 0x0644:0x8041 device with a USB-MIDI interface goes from TwoCable to
// Stream to Us366. The first rule matches everything, so moved further down it would undo the
// rules before it.
constexpr MidiInRule kRules[] = {
    {MidiInRule::kEveryDevice, {}, MidiInParser::TwoCable, 9},
    {MidiInRule::kUsbMidiInterface, {}, MidiInParser::Stream, 512},
    {MidiInRule::kListed, kTeacUs3xx, MidiInParser::Us366, 512},
    {MidiInRule::kListed, kEventPackets, MidiInParser::Event, kUnchanged},
    {MidiInRule::kListed, kFilteredPackets, MidiInParser::Filtered, kUnchanged},
    {MidiInRule::kBulkBaseRate, {}, MidiInParser::Event, kUnchanged},
    {MidiInRule::kBulkDoubleRate, {}, MidiInParser::Bulk, kUnchanged},
    {MidiInRule::kListed, kD064, MidiInParser::Bulk, kUnchanged},
};

bool matches(const MidiInRule& rule, const DeviceIdentity& device, bool usbMidi, bool bulk, uint32_t rate) {
    switch (rule.match) {
    case MidiInRule::kEveryDevice: return true;
    case MidiInRule::kUsbMidiInterface: return usbMidi;
    case MidiInRule::kListed:
        return std::any_of(rule.devices.begin(), rule.devices.end(),
                           [&](const DeviceId& id) { return device.is(id.vendor, id.product); });
    // Rates outside both bulk rules, such as 192000, leave the parser that earlier rules chose.
    case MidiInRule::kBulkBaseRate: return bulk && (rate == 32000 || rate == 44100 || rate == 48000);
    case MidiInRule::kBulkDoubleRate: return bulk && (rate == 88200 || rate == 96000);
    }
    return false;
}

} // namespace

MidiInParserChoice chooseMidiInParser(const DeviceIdentity& device, bool hasUsbMidiInterface,
                                      bool isBulkStreamingDevice, uint32_t rate) {
    MidiInParserChoice choice{MidiInParser::TwoCable, 9};
    for (const MidiInRule& rule : kRules) {
        if (!matches(rule, device, hasUsbMidiInterface, isBulkStreamingDevice, rate)) continue;
        choice.parser = rule.parser;
        if (rule.inLength != kUnchanged) choice.inLength = rule.inLength;
    }
    return choice;
}

// Clears the next half before publishing its index, so bytes of an older record don't mix with the
// new one. The release store pairs with the acquire load in copyCompleted: a reader that sees the
// new index also sees the bytes stored in the half just finished.
void Us3xxLevelRecord::flip() {
    const uint32_t next = mCurrent.load(std::memory_order_relaxed) ^ 1;
    for (auto& byte : mHalves[next]) byte.store(0, std::memory_order_relaxed);
    mCurrent.store(next, std::memory_order_release);
}

void Us3xxLevelRecord::store(uint32_t offset, uint8_t value) {
    if (offset >= kBytes) return;
    mHalves[mCurrent.load(std::memory_order_relaxed)][offset].store(value, std::memory_order_relaxed);
}

void Us3xxLevelRecord::copyCompleted(uint8_t* destination) const {
    const uint32_t completed = mCurrent.load(std::memory_order_acquire) ^ 1;
    for (uint32_t i = 0; i < kBytes; ++i) destination[i] = mHalves[completed][i].load(std::memory_order_relaxed);
}

void MidiInput::init() {
    value16 = 0;
    lastController = 0;
    footSwitches.init();
}

void MidiInput::deliver(MidiInParser parser, const uint8_t* data, uint32_t received, uint8_t controlByte,
                        MidiInClient& client, Us3xxPanel& panel) {
    if (received == 0 || !data) return;
    switch (parser) {
    case MidiInParser::Stream: client.forwardMidiInStream(data, received); return;
    case MidiInParser::Us366:
        // Only whole groups are read: 7 received bytes give one group and the last 3 are dropped.
        for (uint32_t at = 0; at + 4 <= received; at += 4) us366ParseMidi(data + at, controlByte, client, panel);
        return;
    case MidiInParser::Filtered: {
        uint8_t bytes[8];
        uint32_t count = 0;
        // Looks at the first 8 bytes only, so a ninth byte never reaches the client.
        for (uint32_t i = 0; i < std::min<uint32_t>(received, 8); ++i) {
            if (data[i] != kFiller) bytes[count++] = data[i];
        }
        if (count > 0) client.forwardMidiInFiltered(bytes, count);
        return;
    }
    default: break;
    }
    uint8_t packet[9];
    // The filler goes in first, so 2 received bytes leave 7 of 0xFD behind them; input beyond 9
    // bytes is cut off.
    std::memset(packet, kFiller, sizeof packet);
    std::memcpy(packet, data, std::min<uint32_t>(received, sizeof packet));
    if (parser == MidiInParser::TwoCable) client.forwardMidiInTwoCable(packet);
    else if (parser == MidiInParser::Event) client.forwardMidiInEvent(packet, sizeof packet);
    else client.forwardMidiInBulk(packet);
}

void MidiInput::us366ParseMidi(const uint8_t* group, uint8_t controlByte, MidiInClient& client, Us3xxPanel& panel) {
    // Both header checks return before lastController changes, so a bad group between 102 and 103
    // doesn't break the pair.
    if (group[0] != 0x0B) {
        driverTrace("us366ParseMidi puChar[0] is %02X \n", group[0]);
        return;
    }
    if (group[1] != 0xB0) {
        driverTrace("us366ParseMidi puChar[1] is %02X \n", group[1]);
        return;
    }
    const uint8_t controller = group[2], value = group[3];
    Us3xxLevelRecord& levels = panel.levelRecord();
    switch (controller) {
    case 102: value16 = value; break;
    case 103:
        // High byte on top of the low one: 0x34 then 0x12 gives 0x1234. Without 102 directly
        // before, the value is not passed on, and the next 102 overwrites all of value16.
        value16 = static_cast<uint16_t>(value16 | value << 8);
        if (lastController == 102) panel.setPanelValue(value16);
        break;
    case 104: panel.us3xxUpdateSwitches(value, true); break;
    case FootSwitches::kRelease:
    case FootSwitches::kPress: {
        FootSwitchEvent events[FootSwitches::kMaxEvents];
        const uint32_t n = footSwitches.onController(controller, value, events);
        for (uint32_t i = 0; i < n; ++i) sendFootSwitchEvent(events[i], controlByte, client);
        break;
    }
    case 107:
        // Flip before storing, or this value would land in the record that is being completed.
        levels.flip();
        levels.store(32, value);
        break;
    case 108:
    case 109:
    case 110:
    case 111: levels.store(33 + (controller - 108), value); break;
    case 112:
    case 113:
    case 114:
    case 115:
    case 116:
    // 112 to 117 fill bytes 0 to 5, while 108 to 111 above fill 33 to 36.
    case 117: levels.store(controller - 112, value); break;
    default: driverTrace("us366 - unimplemented controller %02X %02X\n", controller, value); break;
    }
    lastController = controller;
}

// The record (status, data 1, data 2, 0xFD, control byte), in a whole packet's room.
void MidiInput::sendFootSwitchEvent(const FootSwitchEvent& event, uint8_t controlByte, MidiInClient& client) {
    uint8_t record[9] = {event.status, event.data1, event.data2, kFiller, controlByte,
                         kFiller, kFiller, kFiller, kFiller};
    client.forwardMidiInEvent(record, 5);
}
