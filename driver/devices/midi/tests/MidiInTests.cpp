/*
 * Feeds hand-made transfers to MidiInput and compares what comes out at a recording client and a
 * recording panel. Input bundles the parser with both recorders, so a test can send several
 * transfers and watch state carry over, for example a 102 in one transfer and its 103 in the next.
 * Trace output is caught by swapping the sink for as long as a TraceLines lives.
 */
#include "driver/devices/midi/MidiInput.h"

#include "driver/core/Trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// kind names the callback, so one list checks which callbacks ran, in what order and with which
// bytes.
struct Delivery {
    std::string kind;
    Bytes bytes;
    bool operator==(const Delivery&) const = default;
};

// Used for failure messages. int{b} keeps bytes from printing as characters, and the stream is put
// back to decimal because std::hex sticks.
std::ostream& operator<<(std::ostream& os, const Delivery& d) {
    os << d.kind << ":";
    for (uint8_t b : d.bytes) os << " " << std::hex << int{b};
    return os << std::dec;
}

// Copies the bytes at once, because packets reach the client in a local buffer of deliver that is
// gone after it returns. Callbacks without a count record 9 bytes, the size of a whole packet.
struct RecordingClient : MidiInClient {
    void forwardMidiInTwoCable(const uint8_t* p) override { add("twoCable", p, 9); }
    void forwardMidiInEvent(const uint8_t* b, uint32_t n) override { add("event", b, n); }
    void forwardMidiInBulk(const uint8_t* p) override { add("bulk", p, 9); }
    void forwardMidiInFiltered(const uint8_t* b, uint32_t n) override { add("filtered", b, n); }
    void forwardMidiInStream(const uint8_t* b, uint32_t n) override { add("stream", b, n); }
    void add(const char* kind, const uint8_t* b, uint32_t n) { got.push_back({kind, Bytes(b, b + n)}); }
    std::vector<Delivery> got;
};

struct RecordingPanel : Us3xxPanel {
    void setPanelValue(uint16_t v) override { panelValues.push_back(v); }
    void us3xxUpdateSwitches(uint8_t b, bool notify) override { switches.push_back(b), notified = notify; }
    Us3xxLevelRecord& levelRecord() override { return levels; }
    Bytes completedLevels() const {
        Bytes b(Us3xxLevelRecord::kBytes);
        levels.copyCompleted(b.data());
        return b;
    }
    std::vector<uint16_t> panelValues;
    Bytes switches;
    bool notified = false;
    Us3xxLevelRecord levels;
};

// The sink captures this, so it must not outlive the object; the destructor puts back the one that
// was set before.
struct TraceLines {
    TraceLines() {
        previous = setDriverTraceSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~TraceLines() { setDriverTraceSink(previous); }
    std::vector<std::string> lines;
    DriverTraceSink previous;
};

// init runs once, in the constructor; later deliveries continue from the state the earlier ones
// left.
struct Input {
    Input() { input.init(); }
    void deliver(MidiInParser parser, const Bytes& transfer, uint8_t controlByte = 0xE0) {
        input.deliver(parser, transfer.data(), static_cast<uint32_t>(transfer.size()), controlByte, client, panel);
    }
    // TEAC controller groups.
    void controllers(const std::vector<std::pair<uint8_t, uint8_t>>& list, uint8_t controlByte = 0xE0) {
        Bytes transfer;
        for (auto [c, v] : list) transfer.insert(transfer.end(), {0x0B, 0xB0, c, v});
        deliver(MidiInParser::Us366, transfer, controlByte);
    }
    MidiInput input;
    RecordingClient client;
    RecordingPanel panel;
};

TEST(MidiInput, ParserChoiceRulesInOrder) {
    struct Case {
        const char* what;
        DeviceIdentity device;
        bool usbMidi, bulk;
        uint32_t rate;
        MidiInParser parser;
        int32_t inLength;
    };
    // Order shows where several rules match. The US-366 row also matches the USB-MIDI rule but
    // ends with its own parser; 0xD064 at 48000 first gets Event from the base rate rule, then
    // Bulk. The 9 on the event, filtered and bulk rows comes from the first rule, as theirs leave
    // the length unchanged.
    const Case cases[] = {
        {"any device", {0x133E, 0x0815, 0}, false, false, 44100, MidiInParser::TwoCable, 9},
        {"USB-MIDI interface", {0x0A4A, 0xA192, 0}, true, false, 48000, MidiInParser::Stream, 512},
        {"TEAC US-366 with its USB-MIDI interface", {0x0644, 0x8041, 0}, true, false, 48000, MidiInParser::Us366, 512},
        {"TEAC US-1200", {0x0644, 0x8046, 0}, false, false, 96000, MidiInParser::Us366, 512},
        {"TEAC event packets", {0x0644, 0x8030, 0}, false, false, 48000, MidiInParser::Event, 9},
        {"Tascam-style event packets", {0x1210, 0x0019, 0}, false, false, 48000, MidiInParser::Event, 9},
        {"filtered packets", {0x15E4, 0x0075, 0}, false, false, 44100, MidiInParser::Filtered, 9},
        {"bulk at 44.1 kHz", {0x0A4A, 0xFFDB, 0}, false, true, 44100, MidiInParser::Event, 9},
        {"bulk at 32 kHz", {0x0A4A, 0xFFDB, 0}, false, true, 32000, MidiInParser::Event, 9},
        {"bulk at 96 kHz", {0x0A4A, 0xFF01, 0}, false, true, 96000, MidiInParser::Bulk, 9},
        {"bulk at 192 kHz keeps the default", {0x0A4A, 0xFF01, 0}, false, true, 192000, MidiInParser::TwoCable, 9},
        {"D064 overrides the bulk rate rule", {0x0A4A, 0xD064, 0}, false, true, 48000, MidiInParser::Bulk, 9},
    };
    for (const Case& c : cases) {
        const MidiInParserChoice got = chooseMidiInParser(c.device, c.usbMidi, c.bulk, c.rate);
        EXPECT_EQ(got.parser, c.parser) << c.what;
        EXPECT_EQ(got.inLength, c.inLength) << c.what;
    }
}

TEST(MidiInput, PacketsReachTheClient) {
    Input in;
    const Bytes packet = {0x90, 0x3C, 0x7F, 0xFD, 0xB0, 0x07, 0x40, 0xFD, 0xE4};
    in.deliver(MidiInParser::TwoCable, packet);
    in.deliver(MidiInParser::Event, packet);
    in.deliver(MidiInParser::Bulk, packet);
    // The filler is stripped, and the ninth byte, 0xE0, is left out because the parser looks at 8.
    in.deliver(MidiInParser::Filtered, {0xFD, 0x90, 0x3C, 0x7F, 0xFD, 0xFD, 0xFD, 0xFD, 0xE0});
    in.deliver(MidiInParser::Filtered, {0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0x12}); // all filler
    in.deliver(MidiInParser::Stream, {0x09, 0x90, 0x40, 0x7F, 0x08, 0x80, 0x40, 0x00});
    const std::vector<Delivery> want = {{"twoCable", packet},
                                        {"event", packet},
                                        {"bulk", packet},
                                        {"filtered", {0x90, 0x3C, 0x7F}},
                                        {"stream", {0x09, 0x90, 0x40, 0x7F, 0x08, 0x80, 0x40, 0x00}}};
    // Six transfers, five deliveries: the all-filler one must not produce an empty callback.
    EXPECT_EQ(in.client.got, want);
}

// A transfer shorter than the packet hands on what came, the rest as filler: never bytes that an
// earlier transfer left in the buffer. An empty transfer hands on nothing.
TEST(MidiInput, ShortTransfersCarryOnlyWhatArrived) {
    Input in;
    Bytes buffer = {0x90, 0x3C, 0x7F, 0x90, 0x3E, 0x7F, 0x90, 0x40, 0xE0}; // the previous transfer
    buffer[0] = 0xC0, buffer[1] = 0x05;                                     // two new bytes arrive
    for (MidiInParser p : {MidiInParser::TwoCable, MidiInParser::Event, MidiInParser::Bulk, MidiInParser::Filtered,
                           MidiInParser::Stream}) {
        // Announces 2 bytes of a 9-byte buffer: the old 0x7F and what follows it must not show up
        // in any delivery.
        in.input.deliver(p, buffer.data(), 2, 0xE0, in.client, in.panel);
        in.input.deliver(p, buffer.data(), 0, 0xE0, in.client, in.panel);
    }
    const Bytes padded = {0xC0, 0x05, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD};
    const std::vector<Delivery> want = {{"twoCable", padded},
                                        {"event", padded},
                                        {"bulk", padded},
                                        {"filtered", {0xC0, 0x05}},
                                        {"stream", {0xC0, 0x05}}};
    EXPECT_EQ(in.client.got, want);
}

TEST(MidiInput, TeacPanelValueAndSwitches) {
    Input in;
    in.controllers({{102, 0x34}, {103, 0x12}});
    EXPECT_EQ(in.panel.panelValues, std::vector<uint16_t>{0x1234});
    // 103 not directly after 102 leaves the panel value alone.
    in.controllers({{102, 0x01}, {108, 5}, {103, 0x02}});
    // The 108 in between makes lastController 108, so the 103 publishes nothing.
    EXPECT_EQ(in.panel.panelValues.size(), 1u);
    in.controllers({{104, 0x41}});
    EXPECT_EQ(in.panel.switches, Bytes{0x41});
    EXPECT_TRUE(in.panel.notified);
    EXPECT_EQ(in.input.lastController, 104);
}

TEST(MidiInput, TeacGroupWithBadHeaderChangesNothing) {
    Input in;
    TraceLines trace;
    in.controllers({{102, 0x34}});
    // The first group has a wrong second byte and the next a wrong first byte. Both name 107, so
    // accepting them would flip the level record twice and expose the 9 at byte 32.
    in.deliver(MidiInParser::Us366, {0x0B, 0xB1, 107, 9, 0x0C, 0xB0, 107, 9});
    EXPECT_EQ(in.input.lastController, 102);
    in.controllers({{103, 0x12}});
    EXPECT_EQ(in.panel.panelValues, std::vector<uint16_t>{0x1234}); // 102 still counts as the one before
    EXPECT_EQ(in.panel.completedLevels(), Bytes(64, 0));
    ASSERT_EQ(trace.lines.size(), 2u);
    EXPECT_EQ(trace.lines[0], "us366ParseMidi puChar[1] is B1 \n");
    EXPECT_EQ(trace.lines[1], "us366ParseMidi puChar[0] is 0C \n");

    // A group cut short at the end of the transfer is not read; an unknown controller is traced.
    in.deliver(MidiInParser::Us366, {0x0B, 0xB0, 120, 1, 0x0B, 0xB0, 104});
    // 7 bytes hold one whole group; the 3 left over would have started a switch update.
    EXPECT_TRUE(in.panel.switches.empty());
    EXPECT_EQ(trace.lines.back(), "us366 - unimplemented controller 78 01\n");
}

// 107 starts a new record in the other half; readers see the last complete one.
TEST(MidiInput, TeacLevelRecord) {
    Input in;
    // The 107 moves writing to the second half, so readers still get the first, which is all zero.
    in.controllers({{107, 0x70}, {108, 1}, {109, 2}, {110, 3}, {111, 4}, {112, 10}, {117, 15}});
    EXPECT_EQ(in.panel.completedLevels(), Bytes(64, 0));
    in.controllers({{107, 0x71}, {112, 99}});
    Bytes want(64, 0);
    // 107 lands at byte 32, 108 to 111 at 33 to 36, 112 at 0 and 117 at 5.
    want[32] = 0x70, want[33] = 1, want[34] = 2, want[35] = 3, want[36] = 4, want[0] = 10, want[5] = 15;
    EXPECT_EQ(in.panel.completedLevels(), want);
    in.controllers({{107, 0x72}});
    Bytes next(64, 0);
    // Only what came from the second 107 on counts; nothing of the first record is carried over.
    next[32] = 0x71, next[0] = 99;
    EXPECT_EQ(in.panel.completedLevels(), next);
}

// Footswitch controllers become event records (status, data 1, data 2, 0xFD, control byte).
TEST(MidiInput, Footswitches) {
    using Group = std::pair<uint8_t, uint8_t>;
    // Here 106 with a switch number is a press, 105 with one is a release, and 106 with 65 is a
    // tick that passes while a switch is held.
    const Group press1{106, 1}, release1{105, 1}, tick{106, 65};
    const Group press2{106, 2}, release2{105, 2}, press3{106, 3}, release3{105, 3};
    using Event = std::vector<uint8_t>;
    auto note = [](uint8_t key, uint8_t velocity) { return Event{0x90, key, velocity}; };
    auto cc = [](uint8_t number, uint8_t value) { return Event{0xB0, number, value}; };
    struct Case {
        const char* what;
        int32_t mode, function;
        std::vector<Group> groups;
        std::vector<Event> events;
    };
    // Switch 1 depends on how long it is held: with notes, three ticks give 94 and seven give 93.
    // In pair mode controller 47 carries a press as the release value plus 64, such as 65 and 1,
    // after controller 15 with 14. For switch 1 that leading event comes once per press and
    // release with the first function, but twice with the second.
    const Case cases[] = {
        {"notes: switches 2 and 3", 0, 0, {press2, release2, press3, release3},
         {note(91, 127), note(91, 0), note(92, 127), note(92, 0)}},
        {"notes: short press of switch 1", 0, 0, {press1, tick, tick, tick, release1}, {note(94, 127), note(94, 0)}},
        {"notes: long press of switch 1", 0, 0, {press1, tick, tick, tick, tick, tick, tick, tick, release1},
         {note(93, 127), note(93, 0)}},
        {"notes, second function", 0, 1, {press2, release2, press3, release3, press1, tick, release1},
         {note(94, 127), note(94, 0), note(93, 127), note(93, 0), note(95, 127), note(95, 0)}},
        {"pairs: switches 2 and 3", 1, 0, {press2, release2, press3},
         {cc(15, 14), cc(47, 65), cc(15, 14), cc(47, 1), cc(15, 14), cc(47, 66)}},
        {"pairs: short press of switch 1", 1, 0, {press1, release1}, {cc(15, 14), cc(47, 68), cc(47, 4)}},
        {"pairs: long press of switch 1", 1, 0, {press1, tick, tick, tick, tick, tick, tick, release1},
         {cc(15, 14), cc(47, 67), cc(47, 3)}},
        {"pairs, second function", 1, 1, {press2, release3, press1, release1},
         {cc(15, 14), cc(47, 68), cc(15, 14), cc(47, 3), cc(15, 14), cc(47, 69), cc(15, 14), cc(47, 5)}},
        {"ticks without a press", 0, 0, {tick, tick, release1}, {}},
        {"other switch numbers", 0, 0, {{106, 4}, {105, 0}}, {}},
    };
    for (const Case& c : cases) {
        // A fresh Input per case, so a held switch or a running countdown can't leak into the next
        // one.
        Input in;
        // Set after construction, because init puts the mapping back to 0, 0.
        in.input.footSwitches.FootSwitchMode = c.mode;
        in.input.footSwitches.FootSwitchFunction = c.function;
        in.controllers(c.groups, 0xE5);
        std::vector<Delivery> want;
        // 0xE5 differs from the default 0xE0, which shows that the control byte passed in is the
        // one sent.
        for (const Event& e : c.events) want.push_back({"event", {e[0], e[1], e[2], 0xFD, 0xE5}});
        EXPECT_EQ(in.client.got, want) << c.what;
        // Every case must end with the countdown idle at -1, even those that leave switch 3
        // pressed or tick without a press.
        EXPECT_EQ(in.input.footSwitches.footSwitchCountdown, -1) << c.what;
    }
}

} // namespace
