// IN transfers of any length and content through every MIDI input parser: nothing is read past the
// bytes received, packets handed on are whole, filtered bytes never include the filler, and the TEAC
// state stays in its ranges.
#include "driver/devices/midi/MidiInput.h"
#include "fuzz/FuzzCheck.h"

#include <cstdlib>
#include <cstring>

namespace {

using fuzzing::check;

struct Client : MidiInClient {
    void forwardMidiInTwoCable(const uint8_t* p) override { touch(p, 9); }
    void forwardMidiInEvent(const uint8_t* b, uint32_t n) override {
        check(n == 9 || n == 5);
        touch(b, 9);
    }
    void forwardMidiInBulk(const uint8_t* p) override { touch(p, 9); }
    void forwardMidiInFiltered(const uint8_t* b, uint32_t n) override {
        check(n >= 1 && n <= 8);
        for (uint32_t i = 0; i < n; ++i) check(b[i] != 0xFD);
    }
    void forwardMidiInStream(const uint8_t* b, uint32_t n) override {
        check(n >= 1 && n <= 512);
        touch(b, n);
    }
    void touch(const uint8_t* b, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) sum += b[i];
    }
    uint32_t sum = 0;
};

struct Panel : Us3xxPanel {
    void setPanelValue(uint16_t) override {}
    void us3xxUpdateSwitches(uint8_t, bool) override {}
    Us3xxLevelRecord& levelRecord() override { return levels; }
    Us3xxLevelRecord levels;
};

} // namespace

// Byte 0: footswitch mapping (bits 0, 1); then transfers, each a parser byte, a length byte (times
// 2, capped at 512) and its bytes, read from a 512-byte request buffer as the engine has it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    MidiInput input;
    input.init();
    input.footSwitches.FootSwitchMode = data[0] & 1;
    input.footSwitches.FootSwitchFunction = data[0] >> 1 & 1;
    Client client;
    Panel panel;
    uint8_t buffer[512];
    std::memset(buffer, 0xAA, sizeof buffer);
    size_t at = 1;
    while (at + 2 <= size) {
        const auto parser = static_cast<MidiInParser>(data[at] % 6);
        size_t length = std::min<size_t>(size_t{data[at + 1]} * 2, sizeof buffer);
        at += 2;
        length = std::min(length, size - at);
        std::memcpy(buffer, data + at, length);
        at += length;
        input.deliver(parser, buffer, static_cast<uint32_t>(length), data[0], client, panel);
        check(input.footSwitches.footSwitchCountdown >= -1 && input.footSwitches.footSwitchCountdown <= 6);
    }
    uint8_t levels[Us3xxLevelRecord::kBytes];
    panel.levels.copyCompleted(levels);
    return 0;
}
