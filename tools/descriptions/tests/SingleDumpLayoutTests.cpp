/*
 * Checks how synth parameters are laid out in the system exclusive dumps of the full model. Each
 * test starts from a freshly loaded model, sets parameters for one part, has a dump template send
 * itself into a recording queue, and compares the recorded bytes with fixed positions. The reverse
 * path feeds edited bytes to match and reads the parameters back. Long, short and multi dumps are
 * covered. The long dump's expectations come partly from the template's own slots and partly from
 * tables written out by hand.
 */
#include "tools/descriptions/tests/Descriptions.h"

#include "model/MidiMessage.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The bytes a dump built for a part carries, read back from the template itself: byte -> paths.
std::map<int, std::vector<CParameter*>> slotsOf(CMidiMessage* dump) {
    // A byte position can hold several parameters, so the map keeps a list per position, in slot
    // order. A position without a slot has no key, which the layout test relies on.
    std::map<int, std::vector<CParameter*>> slots;
    for (const mmController* slot : dump->getParameterSlots())
        slots[slot->position].push_back(slot->parameter);
    return slots;
}

// Sends the dump for one part into a local queue and returns its bytes. A count other than one is
// reported but does not stop the test. With nothing sent the result is empty, so callers assert
// the size before indexing.
std::vector<uint8_t> build(CMidiMessage* dump, int part) {
    RecordingQueue queue;
    dump->sendDump(&queue, part);
    EXPECT_EQ(queue.messages.size(), 1u);
    return queue.messages.empty() ? std::vector<uint8_t>{} : queue.messages.front();
}

// The model owns the messages and parameters; the raw pointers here are looked up in it and must
// not outlive it. A failed assertion in SetUp keeps the test body from running, so tests may use
// both templates without checking them again.
class SingleDump : public ::testing::Test {
protected:
    void SetUp() override {
        model = loadModel(kFullModel);
        dump = model->findMidiMessage("OrvixNX_Singledump");
        shortDump = model->findMidiMessage("OrvixC_Singledump");
        ASSERT_TRUE(dump && shortDump);
    }
    // An unknown path is reported with its name but still comes back as null, because EXPECT_NE
    // does not stop the test.
    CParameter* param(const std::string& path) {
        CParameter* p = model->findParameter(path);
        EXPECT_NE(p, nullptr) << path;
        return p;
    }
    void set(const std::string& path, int part, int value) {
        if (CParameter* p = param(path)) p->setValue(part, value, false);
    }
    // A value for byte b that every parameter of the byte accepts, different from its neighbours'.
    static int valueFor(int b, const std::vector<CParameter*>& params) {
        // Narrows the range to what the parameters have in common, using part 0's limits. The
        // ranges must overlap, or the modulus below is not positive.
        int lo = 0, hi = 127;
        for (CParameter* p : params) {
            lo = std::max(lo, p->getMin(0));
            hi = std::min(hi, p->getMax(0));
        }
        // With the range 0 to 127, byte 10 gets 381 % 128 = 125 and byte 11 gets 418 % 128 = 34,
        // so a value that slips by one position shows up.
        return lo + (b * 37 + 11) % (hi - lo + 1);
    }
    std::unique_ptr<CRemoteDevice> model;
    CMidiMessage* dump = nullptr;
    CMidiMessage* shortDump = nullptr;
};

TEST_F(SingleDump, TemplatesCoverTheLayoutAndNothingElse) {
    ASSERT_EQ(dump->getLength(), 524);
    ASSERT_EQ(shortDump->getLength(), 267);
    auto slots = slotsOf(dump);
    // Bytes without a parameter: the header, checksums, the end and the unused page bytes.
    const std::vector<std::pair<int, int>> unused = {
        {0, 9},     {13, 13},   {15, 18},   {20, 25},   {41, 41},   {47, 47},   {73, 75},   {101, 101},
        {104, 111}, {129, 131}, {133, 138}, {151, 151}, {159, 161}, {166, 166}, {174, 174}, {177, 177},
        {196, 196}, {220, 220}, {228, 228}, {239, 239}, {262, 263}, {265, 266}, {277, 277}, {281, 282},
        {284, 284}, {293, 293}, {295, 295}, {297, 300}, {302, 302}, {304, 307}, {311, 322}, {324, 327},
        {331, 335}, {341, 345}, {374, 375}, {379, 380}, {385, 387}, {391, 392}, {490, 513}, {521, 523}};
    // Pairs in the list above are inclusive at both ends, so {0, 9} marks ten bytes as free.
    std::vector<bool> free(524, false);
    for (auto [a, b] : unused)
        for (int i = a; i <= b; ++i)
            free[i] = true;
    // Exactly one of the two must hold for a byte: it has a slot, or it is listed as unused. A new
    // slot therefore needs its byte removed from the list.
    for (int b = 0; b < 524; ++b)
        EXPECT_NE(slots.count(b) != 0, free[b]) << "byte " << b;
    EXPECT_EQ(slots[249].front()->getPathName(), "Single Patch Name/Character 01");
    EXPECT_EQ(slots[258].front()->getPathName(), "Single Patch Name/Character 10");
    EXPECT_EQ(slots[26].size(), 3u);
    EXPECT_EQ(slots[50].size(), 4u);
    EXPECT_EQ(slots[287].size(), 4u);
    EXPECT_EQ(slots[520].front()->getPathName(), "Input/Shardline");

    // The older format assigns bytes 10..264 identically and has no page B.
    auto shortSlots = slotsOf(shortDump);
    for (const auto& [b, params] : slots) {
        if (b < 265) {
            // The lists are compared by pointer and order, so both templates must refer to the
            // same parameter objects. A byte absent from the short dump yields an empty list here
            // and fails.
            EXPECT_EQ(shortSlots[b], params) << "byte " << b;
        }
    }
    // The map is sorted, so its last key is the highest byte the short template assigns.
    EXPECT_LT(shortSlots.rbegin()->first, 265);
}

TEST_F(SingleDump, EveryValueLandsOnItsByteAndMatchesBackIntoAnotherPart) {
    // Two different parts, so that values found in the second after matching can be told from
    // those written to the first.
    const int from = 3, to = 11;
    auto slots = slotsOf(dump);
    std::map<int, int> expected;
    for (const auto& [b, params] : slots) {
        expected[b] = valueFor(b, params);
        for (CParameter* p : params)
            p->setValue(from, expected[b], false);
    }
    // Selectors set later may have changed which alternative writes a shared byte; values stay.
    for (const auto& [b, params] : slots)
        for (CParameter* p : params)
            ASSERT_EQ(p->getValue(from), expected[b]) << p->getPathName();

    std::vector<uint8_t> bytes = build(dump, from);
    ASSERT_EQ(bytes.size(), 524u);
    // The ninth byte carries the part number, here 3.
    const uint8_t header[] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x10, 0x00, from, 12};
    EXPECT_TRUE(std::equal(header, header + 10, bytes.begin()));
    EXPECT_EQ(bytes[523], 0xF7);
    for (int b = 10; b < 523; ++b) {
        // Bytes without a parameter are expected to be zero, the checksum positions included.
        const int want = expected.count(b) ? expected[b] : 0;
        EXPECT_EQ(bytes[b], want) << "byte " << b;
    }

    // The pattern was set in part 3 only. After the buffer is redirected to part 11, matching it
    // has to reproduce the pattern there.
    ASSERT_TRUE(retargetSingleDump(bytes.data(), 524, to));
    ASSERT_TRUE(dump->match(bytes.data(), 524, true));
    for (const auto& [b, params] : slots)
        for (CParameter* p : params)
            EXPECT_EQ(p->getValue(to), expected[b]) << p->getPathName();
    EXPECT_EQ(param("Single Patch Name/Name")->getValueText(to),
              param("Single Patch Name/Name")->getValueText(from));
}

// A byte shared by alternatives: only the enabled one writes it.
struct SharedCase {
    // Position in the long dump, used both to look up the alternatives and to index the built
    // bytes.
    int byte;
    // Parameter paths and values applied in order before the dump is built; together they must
    // leave one alternative enabled.
    std::vector<std::pair<const char*, int>> selectors;
    const char* writer;
};

TEST_F(SingleDump, SharedBytesAreWrittenByTheEnabledAlternativeAndReadIntoAll) {
    // Selector values carry over from case to case because one model and one part serve the whole
    // list. That is why the first case for byte 63 sets Vocoder/Mode back to 0 after byte 50 left
    // it at 5.
    const std::vector<SharedCase> cases = {
        {26, {{"Oscillator 1/Mode", 0}}, "Oscillator 1/Shape"},
        {26, {{"Oscillator 1/Mode", 1}}, "Oscillator 1 Swarm/Density"},
        {26, {{"Oscillator 1/Mode", 2}}, "Oscillator 1 Wavetable/WaveTableIndex"},
        {36, {{"Oscillator 2/Mode", 1}}, "Oscillator 2 Swarm/CrossOscillatorSyncFrequency"},
        {50, {{"Vocoder/Mode", 0}, {"Filters/Cutoff Link", 0}}, "Filter 2/Cutoff"},
        {50, {{"Vocoder/Mode", 0}, {"Filters/Cutoff Link", 1}}, "Filter 2/Offset for FilterLink"},
        {50, {{"Vocoder/Mode", 2}}, "Vocoder/Modulator Center Frequency"},
        {50, {{"Vocoder/Mode", 5}}, "Vocoder/Modulator Frequency Offset"},
        {63, {{"Vocoder/Mode", 0}, {"Input Follower/Select", 0}}, "Filter Envelope/Attack"},
        {63, {{"Vocoder/Mode", 0}, {"Input Follower/Select", 2}}, "Input Follower/Attack"},
        {63, {{"Vocoder/Mode", 1}}, "Vocoder/Attack"},
        {117, {{"Chorus/Type", 1}}, "Chorus/Delay"},
        {117, {{"Chorus/Type", 4}}, "Chorus/Amount"},
        {117, {{"Chorus/Type", 6}}, "Chorus/Mic Angle"},
        {123, {{"Delay/Type", 2}}, "Delay/Tape Delay Time"},
        {287, {{"Filter Bank/Type", 3}}, "Filter Bank/Comb Frequency"},
        {289, {{"Filter Bank/Type", 2}}, "Filter Bank/Poles"},
        {340, {{"Patch Distortion/Type", 9}}, "Patch Distortion/Tone64"},
    };
    auto slots = slotsOf(dump);
    const int part = 5;
    for (const SharedCase& c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.byte) + " from " + c.writer);
        for (auto [path, value] : c.selectors)
            set(path, part, value);
        const std::vector<CParameter*>& alternatives = slots[c.byte];
        // A byte with a single parameter would pass without testing any choice between
        // alternatives.
        ASSERT_GT(alternatives.size(), 1u);
        // Distinct values, all within every alternative's range.
        int v = 1;
        // Byte 26 has three alternatives, which get 1, 2 and 3, so the value in the dump
        // identifies the one that wrote it.
        for (CParameter* p : alternatives)
            p->setValue(part, v++, false);
        CParameter* writer = param(c.writer);
        std::vector<uint8_t> bytes = build(dump, part);
        ASSERT_EQ(bytes.size(), 524u);
        EXPECT_EQ(bytes[c.byte], writer->getValue(part));
        for (CParameter* p : alternatives)
            EXPECT_EQ(p->isEnabled(part), p == writer) << p->getPathName();

        // Received, the byte's value goes into every alternative of the dump's part.
        int received = 127;
        // Takes the lowest of the maxima, the largest value that fits each alternative.
        for (CParameter* p : alternatives)
            received = std::min(received, p->getMax(part));
        bytes[c.byte] = static_cast<uint8_t>(received);
        ASSERT_TRUE(dump->match(bytes.data(), 524, true));
        for (CParameter* p : alternatives)
            EXPECT_EQ(p->getValue(part), received) << p->getPathName();
    }
}

// Setting the mode to 1 and then to 0 makes the last step a real change whatever value the model
// started with. Only byte 26 is altered before matching, from 20 to 77; the shape and the
// wavetable index both take it, although the shape alone wrote it.
TEST_F(SingleDump, ShortDumpDecodesPageAAndLeavesPageBAlone) {
    const int part = 2;
    // The oscillator model settles which alternative writes byte 26.
    set("Oscillator 1/Mode", part, 1);
    set("Oscillator 1/Mode", part, 0);
    set("Oscillator 1/Shape", part, 20);
    set("Reverb/Mode", part, 2);
    set("Unison/Detune", part, 99);
    std::vector<uint8_t> bytes = build(shortDump, part);
    ASSERT_EQ(bytes.size(), 267u);
    // This byte tells the formats apart: 7 here, 12 in the long dump and 2 in the multi dump.
    EXPECT_EQ(bytes[9], 7);
    EXPECT_EQ(bytes[266], 0xF7);
    EXPECT_EQ(bytes[26], 20);

    bytes[26] = 77;
    ASSERT_TRUE(shortDump->match(bytes.data(), 267, true));
    EXPECT_EQ(param("Oscillator 1/Shape")->getValue(part), 77);
    EXPECT_EQ(param("Oscillator 1 Wavetable/WaveTableIndex")->getValue(part), 77);
    EXPECT_EQ(param("Reverb/Mode")->getValue(part), 2);
    EXPECT_EQ(param("Unison/Detune")->getValue(part), 99);
    EXPECT_FALSE(dump->match(bytes.data(), 267, true)) << "a short dump never matches the long template";
}

TEST_F(SingleDump, MultiDumpCarriesEachPartAndTheEnabledOutputSelection) {
    CMidiMessage* multi = model->findMidiMessage("OrvixNX_MultiDump");
    ASSERT_NE(multi, nullptr);
    ASSERT_EQ(multi->getLength(), 267);
    // Per-part values sit at a base plus the part number, so for part 6 the channel is at 73 + 6 =
    // 79 and the volume at 153 + 6 = 159.
    const int part = 6;
    set("Multi Part Parameter/MIDI Channel", part, 7);
    set("Multi Part Parameter/Volume", part, 90);
    set("Multi Part Parameter/Panorama", part, 30);
    set("Multi Part Parameter/Output Select Control2", part, 4);
    set("Multi Part Parameter/Output Select Control3", part, 12);
    set("Multi Part Bits/Part Enable", part, 1);
    set("Multi Part Bits/Keys to MIDI", part, 1);
    set("Multi Part Bits/Voice Steal Priority", part, 0);
    set("Multi Part Bits/Program Change Receive", part, 1);
    set("Multi Part Bits/MIDI Volume Receive", part, 0);
    set("Multi Part Bits/Hold Pedal Receive", part, 0);
    set("Multi Parameters/Clock Tempo", 0, 57);

    // Both output selections share byte 185 + 6 = 191. The USB setting decides which one is sent:
    // Control2 with its 4, or Control3 with its 12.
    for (int io : {0, 1}) {
        set("Global USB/Orvix Control USB IO Configuration", 0, io);
        std::vector<uint8_t> bytes = build(multi, 0);
        ASSERT_EQ(bytes.size(), 267u);
        EXPECT_EQ(bytes[6], 0x11);
        EXPECT_EQ(bytes[9], 2);
        EXPECT_EQ(std::string(bytes.begin() + 13, bytes.begin() + 23), "MultiCtrl!");
        EXPECT_EQ(bytes[24], 57);
        EXPECT_EQ(bytes[73 + part], 7);
        EXPECT_EQ(bytes[153 + part], 90);
        EXPECT_EQ(bytes[217 + part], 30);
        EXPECT_EQ(bytes[185 + part], io == 0 ? 4 : 12) << "io configuration " << io;
        // Three flags were set to 1 above, and three bits are on: 1 + 8 + 64 = 73.
        EXPECT_EQ(bytes[249 + part], 0b1001001);
        EXPECT_EQ(bytes[266], 0xF7);
    }
}

} // namespace
