// The unit's sound memory and its answers to the librarian's requests.
#include "platform/usb/Bus.h"
#include "platform/win32/Debug.h"
#include "sim/SynthBrain.h"
#include "sim/Synthesizer.h"
#include "sim/factory/FactoryBanks.h"
#include "sim/factory/UnitDumps.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <set>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test stays nested because a preprocessor that lacks __has_feature can't parse a call
// to it, even behind a defined() on the same line. A compiler that meets both this branch and the
// next defines the macro twice with the same value, which the language allows.
#define ORVIX_HEAP_FROM_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVIX_HEAP_FROM_ASAN 1
#endif
#ifdef ORVIX_HEAP_FROM_ASAN
#include <sanitizer/allocator_interface.h>
#endif

using namespace sim;

namespace {

// Opens the unit's system-exclusive messages here. The byte that tells the kind of message follows
// at index 6, and the last header byte, at index 5, is the first one the checksums cover.
const std::vector<uint8_t> kHeader = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10};

// Wraps a body between header and end byte: {0x30, 2, 17} becomes F0 00 20 33 01 10 30 02 11 F7,
// ten bytes. The body's values must stay below 0x80, as MIDI requires of data bytes.
std::vector<uint8_t> request(std::initializer_list<uint8_t> body) {
    std::vector<uint8_t> m = kHeader;
    m.insert(m.end(), body);
    m.push_back(0xF7);
    return m;
}

// Takes at least 266 bytes, since byte 265 is read before the length is looked at. Anything
// shorter than a full 524-byte patch dump, such as the 267-byte bank hash reply, has just the
// first checksum tested.
bool checksumsValid(const std::vector<uint8_t>& d) {
    unsigned s = 0;
    for (int i = 5; i <= 264; ++i)
        s += d[size_t(i)];
    if (d[265] != (s & 0x7F)) return false;
    if (d.size() < 524) return true;
    // The sum runs on from the first block without a reset and starts at 265, so the second
    // checksum covers the first one too.
    for (int i = 265; i <= 521; ++i)
        s += d[size_t(i)];
    return d[522] == (s & 0x7F);
}

// Collects the brain's answers, joined per call.
class Answers : public MidiOut {
public:
    void sendToHost(uint8_t cable, std::span<const uint8_t> bytes) override {
        // The span belongs to the caller, so the bytes are copied to be compared after the call
        // has returned.
        messages.emplace_back(bytes.begin(), bytes.end());
        cables.push_back(cable);
    }
    void sendPacketToHost(const uint8_t*) override {}
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint8_t> cables;
};

// Feeds a message as USB-MIDI packets, the way the unit's interfaces hand them over.
void feed(SynthBrain& brain, const std::vector<uint8_t>& m, uint8_t cable = 0) {
    // Each packet reaches the brain in its own call, so a system-exclusive message arrives in
    // pieces that the brain has to join. A ten-byte request makes four packets carrying 3, 3, 3
    // and 1 bytes. The low half of a packet's first byte gives the payload length, which keeps the
    // padding of the last packet out of the stream.
    UsbMidiEncoder encoder(cable);
    std::vector<UsbMidiPacket> packets;
    encoder.encode(m, packets);
    for (auto& p : packets)
        brain.received(MidiPath::DataPipe, cable,
                       std::span<const uint8_t>(&p[1], usbMidiPayloadLength(p[0] & 0x0F)));
}

// Bytes the process holds allocated now.
size_t heapInUse() {
#ifdef ORVIX_HEAP_FROM_ASAN
    // The sanitizer replaces malloc, so the C library's own figures would miss what the test
    // allocates.
    return __sanitizer_get_current_allocated_bytes();
#else
    // Large blocks are mapped outside the heap arenas and are missing from uordblks, so hblkhd is
    // added. The fields are size_t and don't wrap at 2 GiB as the int fields of mallinfo do.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// The brain holds four RAM banks. It is detached in the destructor's body because out, declared
// last, is destroyed before brain, which would otherwise keep a pointer to a dead object.
struct Fixture {
    std::shared_ptr<SynthBrain> brain = std::make_shared<SynthBrain>(factory::kModelNx, 4);
    Answers out;
    Fixture() { brain->attached(&out); }
    ~Fixture() { brain->attached(nullptr); }
};

} // namespace

TEST(SynthBrain, HoldsDistinctCurrentRamPatchesAndThePackagesRomPatches) {
    Fixture f;
    EXPECT_EQ(f.brain->ramBanks(), 4);
    EXPECT_EQ(f.brain->romBanks(), factory::modelFirmware(factory::kModelNx).romBanks);
    std::set<std::vector<uint8_t>> sounds;
    for (int bank = 1; bank <= 4; ++bank)
        for (int slot = 0; slot < 128; ++slot) {
            auto d = f.brain->patch(bank, slot);
            // An assertion that ends the test, because the lines below index into the dump.
            ASSERT_EQ(d.size(), 524u);
            EXPECT_GE(d[9], 9);
            EXPECT_EQ(d[5], 0x10);
            EXPECT_EQ(d[7], bank);
            EXPECT_EQ(d[8], slot);
            EXPECT_TRUE(checksumsValid(d));
            sounds.emplace(d.begin() + 9, d.begin() + 522);
        }
    EXPECT_EQ(sounds.size(), 512u);
    // A ROM patch is the package's record between its address and checksums.
    for (auto [rom, slot] : {std::pair{0, 0}, {3, 64}, {25, 127}}) {
        // ROM banks are numbered after the four RAM banks, so the package's bank 0 is bank 5 here
        // and its bank 25 is bank 30.
        auto d = f.brain->patch(5 + rom, slot);
        const auto record = factory::factoryPatchRecord(rom, slot);
        ASSERT_EQ(d.size(), 524u);
        EXPECT_EQ(d[7], 5 + rom);
        EXPECT_EQ(d[8], slot);
        EXPECT_TRUE(checksumsValid(d));
        // The record's 512 bytes are not contiguous in the dump: the first 256 lie at 9 to 264,
        // the checksum sits at 265, and the rest follow at 266 to 521.
        EXPECT_EQ(0, std::memcmp(d.data() + 9, record.data(), 256));
        EXPECT_EQ(0, std::memcmp(d.data() + 266, record.data() + 256, 256));
    }
    // Bank 31 is the first one past 4 RAM and 26 ROM banks; a bank not held gives an empty dump.
    EXPECT_TRUE(f.brain->patch(4 + 26 + 1, 0).empty());
}

TEST(SynthBrain, AnswersRequestsAsTheLibrarianAsks) {
    Fixture f;
    f.brain->setPatch(3, 5, {}); // an empty slot answers nothing
    // The expected answers come from patch(), so the slot has to be emptied before this table is
    // built. Bank 0 addresses the edit buffers, with the part in place of the slot.
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        std::vector<uint8_t> answer; // empty: no answer
    } cases[] = {
        {"prefix", {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x74, 0x01, 0x7E, 0x04, 0xF7}, {}},
        {"single", request({0x30, 2, 17}), f.brain->patch(2, 17)},
        {"rom single", request({0x30, 9, 100}), f.brain->patch(9, 100)},
        {"edit buffer", request({0x30, 0, 3}), f.brain->patch(0, 3)},
        {"empty slot", request({0x30, 3, 5}), {}},
        {"bank not held", request({0x39, 40}), {}},
        {"single of a bank not held", request({0x30, 40, 1}), {}},
        {"other maker", {0xF0, 0x43, 0x10, 0x30, 0x01, 0x02, 0xF7}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.out.messages.clear();
        // Asked on cable 2, so that an answer sent on a fixed cable 0 would show.
        feed(*f.brain, c.message, 2);
        if (c.answer.empty()) {
            EXPECT_TRUE(f.out.messages.empty());
        } else {
            ASSERT_EQ(f.out.messages.size(), 1u);
            EXPECT_EQ(f.out.messages[0], c.answer);
            EXPECT_EQ(f.out.cables[0], 2);
        }
    }
}

TEST(SynthBrain, BankHashReplyCarriesEverySlotsHash) {
    Fixture f;
    // Renaming before asking makes the reply depend on the patch as it is now, not as it was
    // loaded.
    f.brain->renamePatch(1, 9, "Renamed");
    feed(*f.brain, request({0x39, 1}));
    ASSERT_EQ(f.out.messages.size(), 1u);
    const auto& r = f.out.messages[0];
    // 9 bytes of opening, 128 hashes of 2 bytes, a checksum at 265 and the end byte at 266 make
    // 267.
    ASSERT_EQ(r.size(), 267u);
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 9),
              (std::vector<uint8_t>{0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x14, 0x01, 0x00}));
    EXPECT_EQ(r[266], 0xF7);
    EXPECT_TRUE(checksumsValid(r));
    for (int s = 0; s < 128; ++s) {
        const auto d = f.brain->patch(1, s);
        uint32_t sum = 0;
        // The sum starts after the bank and slot bytes and leaves out the checksum at 265, which
        // covers them, so a sound hashes the same wherever it is stored.
        for (int i = 13; i <= 521; ++i)
            sum += d[size_t(i)];
        const uint32_t expected = (sum - d[265]) & 0x3FFF;
        // A hash keeps 14 bits because MIDI data bytes carry seven each, low half first: 0x1234
        // travels as 0x34, 0x24, and 0x24 << 7 | 0x34 gives it back.
        EXPECT_EQ(uint32_t(r[size_t(9 + 2 * s)]) | uint32_t(r[size_t(10 + 2 * s)]) << 7, expected) << s;
    }
}

TEST(SynthBrain, StoresDumpsIntoRamAndEditBuffersButNotRom) {
    Fixture f;
    auto dump = [](int bank, int slot, const char* name) {
        std::vector<uint8_t> d(dumps::initPatch().begin(), dumps::initPatch().end());
        dumps::rename(d, name);
        dumps::address(d, bank, slot);
        return d;
    };
    const auto ram = dump(2, 10, "Stored");
    const auto rom = dump(6, 10, "Stored");
    const auto edit = dump(0, 4, "Edit");
    // Taken before the dumps are fed, to show afterwards that the one addressed to ROM bank 6
    // changed nothing.
    const auto romBefore = f.brain->patch(6, 10);
    for (auto* d : {&ram, &rom, &edit})
        feed(*f.brain, *d);
    EXPECT_EQ(f.brain->patch(2, 10), ram);
    EXPECT_EQ(f.brain->patch(6, 10), romBefore);
    EXPECT_EQ(f.brain->patch(0, 4), edit);
    EXPECT_TRUE(f.out.messages.empty());
}

TEST(SynthBrain, BankSelectAndProgramChangeLoadAPatchIntoThePart) {
    Fixture f;
    // Controllers 0x00 and 0x20 are the high and low halves of the bank number, which counts from
    // zero on the wire: 0 and 2 select bank 3. The low half of each status byte, 3, names the
    // part.
    for (auto m : {std::vector<uint8_t>{0xB3, 0x00, 0x00}, {0xB3, 0x20, 0x02}, {0xC3, 0x2A}})
        feed(*f.brain, m);
    auto expected = f.brain->patch(3, 0x2A);
    // Bank and slot lie inside the checksummed range, so the stored dump must be readdressed
    // before it can equal the edit buffer's in all its bytes.
    dumps::address(expected, 0, 3);
    EXPECT_EQ(f.brain->patch(0, 3), expected);
    EXPECT_NE(f.brain->patch(0, 2), expected);
}

// Controllers after a new sound play on it: a sound's controller is its parameter in the edit
// buffer (pan, CC 10, is byte 19), a performance controller lasts until the next sound.
TEST(SynthBrain, ControllersSetTheSoundAndANewSoundResetsThePerformanceOnes) {
    Fixture f;
    feed(*f.brain, {0xC1, 0x05});
    EXPECT_EQ(f.brain->soundChanges(1), 1);
    for (auto m : {std::vector<uint8_t>{0xB1, 0x0A, 0x14}, {0xB1, 0x0B, 0x5A}, {0xB1, 0x07, 0x28}})
        feed(*f.brain, m);
    auto sound = f.brain->patch(0, 1);
    // The sound's parameters start at byte 9, so controller 10 lands on 9 + 10 = 19. The edit
    // buffer's checksums must follow the change.
    EXPECT_EQ(sound[19], 0x14);
    EXPECT_TRUE(dumps::checksumsValid(sound));
    EXPECT_EQ(f.brain->controller(1, 11), 0x5A);
    EXPECT_NE(f.brain->patch(0, 1)[9 + 11], 0x5A) << "expression is no parameter of the sound";
    // -1 marks a controller not received since the last reset; 0 would be a valid value.
    EXPECT_EQ(f.brain->controller(0, 11), -1) << "another part";

    // A dump addressed to bank 0 is a new sound for the part just as a program change is: it
    // replaces the edited pan, counts as the second change and clears expression.
    auto dump = f.brain->patch(1, 7);
    dumps::address(dump, 0, 1);
    feed(*f.brain, dump);
    EXPECT_EQ(f.brain->soundChanges(1), 2);
    EXPECT_EQ(f.brain->patch(0, 1), dump);
    EXPECT_EQ(f.brain->controller(1, 11), -1);
    EXPECT_EQ(f.brain->controller(1, 7), 0x28) << "the volume stays";
}

// A host trial reads what reached the unit from the debug output: each parameter change and
// controller, once, and nothing for a dump, a request or a note.
TEST(SynthBrain, TracesEachParameterChangeAndControllerItTakes) {
    Fixture f;
    std::vector<std::string> lines;
    // The sink outlives this scope unless replaced and holds a reference to lines, so it is reset
    // below before lines goes away.
    win32::setDebugSink([&](const std::string& line) { lines.push_back(line); });
    feed(*f.brain, {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x72, 0x01, 0x05, 0x40, 0xF7});
    feed(*f.brain, {0x91, 0x3C, 0x64});
    feed(*f.brain, request({0x30, 1, 1}));
    feed(*f.brain, f.brain->patch(1, 2));
    feed(*f.brain, {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x70, 0x02, 0x27, 0x7F, 0xF7});
    // One status byte with two controller pairs, MIDI's running status; each pair must give its
    // own line.
    feed(*f.brain, {0xB1, 0x27, 0x40, 0x28, 0x41});
    win32::setDebugSink({});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"unit: parameter 72 01 05 40\n", "unit: parameter 70 02 27 7F\n",
                                        "unit: controller 01 27 40\n", "unit: controller 01 28 41\n"}));
}

TEST(SynthBrain, DroppedAndHeldAnswers) {
    Fixture f;
    f.brain->setReplies(SynthBrain::Replies::Drop);
    feed(*f.brain, request({0x30, 1, 1}));
    EXPECT_TRUE(f.out.messages.empty());
    f.brain->setReplies(SynthBrain::Replies::Hold);
    feed(*f.brain, request({0x30, 1, 2}));
    feed(*f.brain, request({0x39, 2}));
    EXPECT_TRUE(f.out.messages.empty());
    // Two, not three: the request made under Drop is gone for good. Held answers leave in the
    // order they were asked for.
    EXPECT_EQ(f.brain->releaseHeldReplies(), 2u);
    ASSERT_EQ(f.out.messages.size(), 2u);
    EXPECT_EQ(f.out.messages[0], f.brain->patch(1, 2));
    EXPECT_EQ(f.out.messages[1].size(), 267u);
}

TEST(SynthBrain, AnswersInsideTheUnitOverDataPipePackets) {
    platform::usb::Bus bus;
    auto brain = std::make_shared<SynthBrain>(factory::kModelNx, 4);
    auto unit = std::make_shared<Synthesizer>(UnitConfig{}, brain);
    const platform::usb::DeviceId id = bus.plug(unit);
    ASSERT_NE(id, platform::usb::kNoDevice);
    // Packets of the request, cut in the middle of one, the way bulk transfers may split them.
    std::vector<UsbMidiPacket> packets;
    UsbMidiEncoder(1).encode(request({0x30, 4, 127}), packets);
    std::vector<uint8_t> wire;
    for (auto& p : packets)
        wire.insert(wire.end(), p.begin(), p.end());
    // The request makes 16 bytes on the wire. Five bytes end one byte into the second packet, so
    // the unit must keep that byte until the other eleven arrive.
    unit->packetOut(kEndpointDataOut, std::span<const uint8_t>(wire.data(), 5));
    unit->packetOut(kEndpointDataOut, std::span<const uint8_t>(wire.data() + 5, wire.size() - 5));
    std::vector<uint8_t> answer;
    uint8_t buffer[512];
    // The loop ends when there is no value to dereference, not on a length of zero. The inner loop
    // counts on each transfer holding whole four-byte packets.
    while (auto n = unit->packetIn(kEndpointDataIn, buffer))
        for (size_t i = 0; i < *n; i += 4) {
            EXPECT_EQ(buffer[i] >> 4, 1);
            answer.insert(answer.end(), buffer + i + 1,
                          buffer + i + 1 + usbMidiPayloadLength(buffer[i] & 0x0F));
        }
    EXPECT_EQ(answer, brain->patch(4, 127));
    bus.unplug(id);
}

// A unit plugged for a whole session receives without end: what it keeps must not grow with it.
TEST(SynthBrain, HoldsItsMemoryFlatOverTenMillionMessages) {
    Fixture f;
    // Notes, a dump request now and then, and a system-exclusive message that never ends.
    const uint8_t note[3] = {0x90, 0x3C, 0x40};
    // No 0xF7 is ever sent on this interface, so a brain that gathered the message until its end
    // would grow without bound.
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    const std::vector<uint8_t> ask = request({0x30, 1, 0});
    const uint8_t start = 0xF0;
    auto send = [&](size_t i) {
        if (i % 100000 == 0)
            f.brain->received(MidiPath::DataPipe, 0, ask);
        else if (i % 1000 == 0)
            f.brain->received(MidiPath::MidiInterface, 1, {&start, 1});
        else if (i % 1000 < 500)
            f.brain->received(MidiPath::MidiInterface, 1, data);
        else
            f.brain->received(MidiPath::DataPipe, uint8_t(i % 16), note);
    };
    constexpr size_t kMessages = 10'000'000;
    // Shared by both loops, so the measured run goes on where the filling one stopped.
    size_t i = 0;
    // Past the record's limits first, so that what is measured is what it keeps when full.
    for (; i < 2 * RecordingBrain::kEventLimit; ++i)
        send(i);
    f.out.messages.clear();
    // clear() alone keeps the vector's capacity, which would count as the brain's memory.
    f.out.messages.shrink_to_fit();
    const size_t full = heapInUse();
    for (; i < kMessages; ++i)
        send(i);
    f.out.messages.clear();
    f.out.messages.shrink_to_fit();
    const size_t after = heapInUse();
    // The slack is 1 MiB. Keeping a single byte for each of ten million messages would come to
    // more than nine times that.
    EXPECT_LT(after, full + (size_t(1) << 20)) << "grew from " << full << " to " << after;
    // Still a working record: the latest message is there.
    const auto events = f.brain->events();
    ASSERT_FALSE(events.empty());
    EXPECT_LE(events.size(), RecordingBrain::kEventLimit);
    // The last index is 9,999,999, and its remainder 999 picks the note branch.
    EXPECT_EQ(events.back().bytes, std::vector<uint8_t>(note, note + 3));
}

TEST(SynthBrain, RecordKeepsTheLatestMessagesInOrder) {
    RecordingBrain brain;
    // More messages than it keeps: the oldest leave, the rest stay in order.
    const size_t n = RecordingBrain::kEventLimit + 7;
    for (size_t i = 0; i < n; ++i) {
        // The index is spread over two seven-bit bytes, low first, so each kept message tells
        // which one it was.
        const uint8_t m[2] = {uint8_t(i & 0x7F), uint8_t(i >> 7 & 0x7F)};
        brain.received(MidiPath::DataPipe, uint8_t(i % 2), m);
    }
    const auto events = brain.events();
    ASSERT_EQ(events.size(), RecordingBrain::kEventLimit);
    for (size_t k : {size_t(0), events.size() / 2, events.size() - 1}) {
        // With seven messages too many, the oldest one kept is i = 7: bytes 7 and 0 on cable 1.
        const size_t i = n - events.size() + k;
        EXPECT_EQ(events[k].bytes, (std::vector<uint8_t>{uint8_t(i & 0x7F), uint8_t(i >> 7 & 0x7F)}));
        EXPECT_EQ(events[k].cable, i % 2);
    }
    // The kept messages alternate between two cables, so half of them, two bytes each, are on
    // cable 1. This relies on an even kEventLimit.
    EXPECT_EQ(brain.bytes(1).size(), 2 * (RecordingBrain::kEventLimit / 2));
    // One message larger than the whole record keeps its last bytes; the older ones go.
    std::vector<uint8_t> big(RecordingBrain::kByteLimit + 100);
    // The pattern shows which end was kept: the last kByteLimit bytes begin with 100, the first
    // ones would begin with 0.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i % 127);
    brain.received(MidiPath::MidiInterface, 3, big);
    ASSERT_EQ(brain.events().size(), 1u);
    EXPECT_EQ(brain.bytes(3), std::vector<uint8_t>(big.end() - RecordingBrain::kByteLimit, big.end()));
    brain.clear();
    EXPECT_TRUE(brain.events().empty());
}
