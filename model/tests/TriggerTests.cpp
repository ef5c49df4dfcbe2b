/*
 * Runs a model made by ModelRig through its numeric trigger codes and checks what each code leaves
 * behind: parameter values, bytes of a dump, or messages sent to the device. Each test builds its
 * own rig, so no locks, pattern or patches carry over from one test to the next. Within a test the
 * steps do build on each other: values are written for one part, a code is triggered, and the same
 * part is read back. Patch tests go through routeMidi and then applyIncomingMidi before they read
 * a value.
 */
#include "model/MidiMessage.h"
#include "model/ParameterInstance.h"
#include "model/tests/ModelRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const char* const kOscillator[] = {
    "Locks/Oscillator 1",     "Locks/Oscillator 2", "Locks/Oscillator 3", "Locks/Oscillator Common",
    "Locks/Oscillator Mixer", "Locks/Noise",        "Locks/Punch",        "Locks/Unison"};
const char* const kFilter[] = {"Locks/Filter 1",         "Locks/Filter 2",        "Locks/Filter Common",
                               "Locks/Filter Amplifier", "Locks/Filter Envelope", "Locks/Amplifier Envelope"};

// Goes through every section parameter, not just the names listed above, and adds 1 for each whose
// value is exactly 1. Compared with a list's size, the count therefore also shows that no other
// section was locked.
int lockedCount(CRemoteDevice& model, int part) {
    int n = 0;
    for (CParameter* s : model.getSectionParameters())
        n += s->getValue(part) == 1;
    return n;
}

// The member order matters, because steps are built as {bit, length, velocity}. The defaulted
// comparison covers all three members and lets whole vectors of steps be compared.
struct Step {
    int bit, length, velocity;
    bool operator==(const Step&) const = default;
};

// Steps are numbered 1 to 32 here, but all() returns a vector that counts from 0, so index 3 is
// step 4. The rig is held by reference and must outlive the pattern.
struct Pattern {
    explicit Pattern(ModelRig& rig) : rig(rig) {}
    CParameter* field(int step, const char* what) {
        char name[80];
        // The number goes in without leading zeros, as in "Arpeggiator User Pattern/Step 7
        // Length". The longest name used, step 32 with "Bitfield", fits well within the 80 bytes.
        std::snprintf(name, sizeof name, "Arpeggiator User Pattern/Step %d %s", step, what);
        return rig.param(name);
    }
    Step at(int step, int part) {
        return {field(step, "Bitfield")->getValue(part), field(step, "Length")->getValue(part),
                field(step, "Velocity")->getValue(part)};
    }
    void set(int step, int part, Step s) {
        field(step, "Bitfield")->setValue(part, s.bit, false);
        field(step, "Length")->setValue(part, s.length, false);
        field(step, "Velocity")->setValue(part, s.velocity, false);
    }
    // Every step different.
    void fill(int part) {
        // Step 1 becomes {1, 1, 99}, step 2 {0, 2, 98} and step 32 {0, 32, 68}. The unique length
        // and velocity show where a step came from after it was moved or copied.
        for (int n = 1; n <= 32; ++n)
            set(n, part, {n % 2, n, 100 - n});
    }
    std::vector<Step> all(int part) {
        std::vector<Step> out;
        for (int n = 1; n <= 32; ++n)
            out.push_back(at(n, part));
        return out;
    }
    ModelRig& rig;
};

} // namespace

TEST(Triggers, SectionLocksAndPresets) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    ASSERT_EQ(model.getSectionParameters().size(), 39u);
    EXPECT_FALSE(model.anySectionLocked());

    model.trigger(27, 0, 2, nullptr); // "Lock Filter"
    for (const char* name : kFilter)
        EXPECT_EQ(rig.param(name)->getValue(2), 1) << name;
    EXPECT_EQ(lockedCount(model, 2), 6);
    EXPECT_TRUE(model.anySectionLocked());

    model.trigger(26, 0, 2, nullptr); // "Lock OSC" first unlocks the part
    for (const char* name : kFilter)
        EXPECT_EQ(rig.param(name)->getValue(2), 0) << name;
    for (const char* name : kOscillator)
        EXPECT_EQ(rig.param(name)->getValue(2), 1) << name;
    // Eight rather than fourteen: the six filter locks of part 2 are gone, and nothing outside the
    // oscillator list was added.
    EXPECT_EQ(lockedCount(model, 2), 8);

    model.trigger(31, 0, 9, nullptr); // "Lock FX"
    EXPECT_EQ(lockedCount(model, 9), 11);
    // Code 23 locks all 39 sections of the one part and code 24 releases them again; the locks of
    // part 2 must survive both.
    model.trigger(23, 0, 5, nullptr);
    EXPECT_EQ(lockedCount(model, 5), 39);
    model.trigger(24, 0, 5, nullptr);
    EXPECT_EQ(lockedCount(model, 5), 0);

    // A part outside 0..15 does nothing.
    for (int code : {20, 23, 26, 37, 40, 42, 44})
        for (int part : {-1, 16, 1000})
            model.trigger(code, 0, part, nullptr);
    EXPECT_EQ(lockedCount(model, 2), 8);

    // The part argument is 0, yet the locks held by parts 2 and 9 have to go as well.
    model.trigger(25, 0, 0, nullptr); // "Unlock all Parts"
    EXPECT_FALSE(model.anySectionLocked());
    EXPECT_EQ(rig.param("OrvixControl/Global Section Lock Indicator")->getValue(0), 0);
}

TEST(Triggers, ShortDumpsTakeTheirOwnLayout) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    const int part = 1;
    CMidiMessage* shortLayout = model.findMidiMessage("OrvixC_Singledump");
    ASSERT_NE(shortLayout, nullptr);
    ASSERT_EQ(shortLayout->getLength(), 267);
    CParameter* member = visibleMember(model, "Locks/Filter 1", part, "OrvixC_Singledump");
    ASSERT_NE(member, nullptr);
    const Bytes original = renderedDump(model, "OrvixC_Singledump", part);

    // Picks an end of the range that differs from the current value: the maximum if the member is
    // at its minimum, otherwise the minimum. Without that difference the merged dump could equal
    // the original, which was rendered before this change.
    const int kept =
        member->getValue(part) == member->getMin(part) ? member->getMax(part) : member->getMin(part);
    member->setValue(part, kept, false);
    rig.param("Locks/Filter 1")->setPosition(part, 1, false);
    Bytes merged = original;
    model.applySectionLocks(part, merged.data(), int(merged.size()));
    EXPECT_NE(merged, original);
    // Read back with the short layout, the member has the part's value.
    member->setValue(part, member->getMin(part) == kept ? member->getMax(part) : member->getMin(part), false);
    ASSERT_TRUE(shortLayout->match(merged.data(), int(merged.size()), true));
    EXPECT_EQ(member->getValue(part), kept);
}

TEST(Triggers, PatternEdits) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    Pattern pattern(rig);
    CParameter* length = rig.param("Arpeggiator/UserPatternLength");
    const int part = 3;

    pattern.fill(part);
    // The stored length is one less than the number of steps in play, so 3 means steps 1 to 4.
    length->setValue(part, 3, false);
    const std::vector<Step> start = pattern.all(part);
    model.trigger(40, 0, part, nullptr); // shift right: steps 1..4 rotate
    std::vector<Step> shifted = pattern.all(part);
    // Step 4, {0, 4, 96}, wraps round to step 1, and step 1, {1, 1, 99}, moves on to step 2. Steps
    // 5 to 32 lie past the length and must stay as they were.
    EXPECT_EQ(shifted[0], start[3]);
    EXPECT_EQ(shifted[1], start[0]);
    EXPECT_EQ(shifted[3], start[2]);
    EXPECT_EQ(std::vector<Step>(shifted.begin() + 4, shifted.end()),
              std::vector<Step>(start.begin() + 4, start.end()));
    // The last argument is true only here, since the write itself has to set off the shift; the
    // plain value writes in these tests pass false.
    rig.param("OrvixControl/ExecuteARPShiftLeft")->setValue(part, 1, true); // the action parameter, code 41
    EXPECT_EQ(pattern.all(part), start) << "right then left restores the pattern";

    // Fill up: the pattern repeats to step 32 and doubles when the double fits.
    struct Fill {
        // Length 3 is 4 steps, which double to 8, so 7 is stored; 15 is 16 steps, which double to
        // 32, so 31. For 31 and 20 the doubles would be 64 and 42 steps, more than 32, so the
        // length stays.
        int length, newLength;
    } fills[] = {{3, 7}, {15, 31}, {31, 31}, {20, 20}};
    for (const Fill& f : fills) {
        pattern.fill(part);
        length->setValue(part, f.length, false);
        const std::vector<Step> before = pattern.all(part);
        model.trigger(44, 0, part, nullptr);
        const std::vector<Step> after = pattern.all(part);
        const int steps = f.length + 1;
        // With length 3, index 5 must equal index 1, so step 6 repeats step 2. With length 20 the
        // copying still runs to the end although the length is kept: step 22 repeats step 1 and
        // step 32 repeats step 11.
        for (int n = 0; n < 32; ++n)
            EXPECT_EQ(after[size_t(n)], n < steps ? before[size_t(n)] : before[size_t(n % steps)])
                << f.length << " step " << n + 1;
        EXPECT_EQ(length->getValue(part), f.newLength);
    }

    // Reset: back to what the unit last reported, the whole pattern or its steps.
    pattern.fill(part);
    length->setValue(part, 1, false);
    // The aux value is what a reset brings back. 5 differs from the filled lengths of steps 2, 3
    // and 32, which are the ones checked below.
    for (int n = 1; n <= 32; ++n)
        pattern.field(n, "Length")->setAuxValue(part, 5);
    model.trigger(43, 0, part, nullptr);
    EXPECT_EQ(pattern.at(2, part).length, 5);
    EXPECT_EQ(pattern.at(3, part).length, 3) << "only steps 1..L+1";
    model.trigger(42, 0, part, nullptr);
    EXPECT_EQ(pattern.at(32, part).length, 5);

    // Randomize: step 1 always plays; only steps 1..L+1 change; the seed decides.
    auto randomized = [&](uint32_t seed, int l, int code) {
        // All bits are cleared after the fill, so a bit found set afterwards comes from the
        // trigger. The seed is set right before the trigger, so that equal seeds give equal
        // patterns.
        pattern.fill(part);
        for (int n = 1; n <= 32; ++n)
            pattern.field(n, "Bitfield")->setValue(part, 0, false);
        length->setValue(part, l, false);
        model.setRandomSeed(seed);
        model.trigger(code, 0, part, nullptr);
        return pattern.all(part);
    };
    std::vector<Step> a = randomized(7, 31, 37), b = randomized(7, 31, 37), c = randomized(8, 31, 37);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(a[0].bit, 1);
    int played = 0;
    for (const Step& s : a)
        played += s.bit;
    // Step 1 plays whatever the seed, so a sum of 1 would not show that the other steps were drawn
    // at all.
    EXPECT_GT(played, 1);
    std::vector<Step> one = randomized(7, 0, 37);
    EXPECT_EQ(one[0].bit, 1);
    EXPECT_EQ(one[1].bit, 0) << "with L = 0 only step 1 is touched";
    // Length 2 lets code 38 change steps 1 to 3 only. Step 4 must still be {0, 4, 96}: its bit as
    // cleared by the helper, its length and velocity as filled.
    std::vector<Step> velocities = randomized(3, 2, 38);
    pattern.fill(part);
    const std::vector<Step> plain = pattern.all(part);
    EXPECT_NE(velocities[0].velocity, plain[0].velocity);
    EXPECT_EQ(velocities[3], (Step{0, plain[3].length, plain[3].velocity}));
}

TEST(Triggers, RevertTwiceReturnsAndRecentPatchesLoad) {
    ModelRig rig(0);
    CRemoteDevice& model = *rig.model;
    const int part = 1;
    CParameter* member = visibleMember(model, "Locks/Filter 1", part);
    ASSERT_NE(member, nullptr);
    // Renders a dump with the given value and then puts the old value back, so building the dumps
    // leaves the member unchanged. Bank 0 with the part number as slot makes the dump count for
    // that part when it is routed in.
    auto dumpWith = [&](int value) {
        const int old = member->getValue(part);
        member->setValue(part, value, false);
        Bytes d = renderedSingleDump(model, part);
        member->setValue(part, old, false);
        d[SingleDump::kBank] = 0;
        d[SingleDump::kSlot] = part;
        return d;
    };
    const int low = member->getMin(part), high = member->getMax(part);
    const Bytes first = dumpWith(low), second = dumpWith(high);
    ASSERT_NE(first, second);
    // Two different patches arrive in turn, so the second is current and the first is the one a
    // revert can go back to.
    model.routeMidi(first.data(), 524, false, 0, 0);
    model.routeMidi(second.data(), 524, false, 0, 0);
    model.applyIncomingMidi();
    ASSERT_EQ(model.getDumpState(part), 2);
    ASSERT_EQ(member->getValue(part), high);

    rig.clearSent();
    model.repositoryEvent(20, 1, part, nullptr); // the librarian forwards a revert
    EXPECT_EQ(model.getDumpState(part), 3);
    ASSERT_FALSE(rig.device()->sent.empty());
    EXPECT_EQ(rig.device()->sent.back()[SingleDump::kSlot], part) << "the earlier patch goes to the unit";
    model.applyIncomingMidi();
    EXPECT_EQ(member->getValue(part), low);
    // Each revert makes the patch it replaces the target of the next one, so the value goes from
    // low to high and back to low.
    model.trigger(20, 0, part, nullptr);
    model.applyIncomingMidi();
    EXPECT_EQ(member->getValue(part), high) << "a second revert swaps back";
    model.trigger(20, 0, part, nullptr);
    model.applyIncomingMidi();
    EXPECT_EQ(member->getValue(part), low);

    // A recently used patch of the instance's part; an index past its entries loads nothing.
    model.addRecentPatch(part, second.data(), 524);
    model.addRecentPatch(part, first.data(), 524);
    CParameterInstance* instance = rig.param("Repository Actions/Current Patch")->getInstance(part);
    rig.clearSent();
    // For code 21 the third argument is an index into the recent patches, and the part comes from
    // the instance. Index 1 gives the patch added before the last one, so the list counts from the
    // newest.
    model.trigger(21, 0, 1, instance);
    ASSERT_EQ(rig.device()->sent.size(), 1u);
    EXPECT_EQ(rig.device()->sent[0], second);
    rig.clearSent();
    // Nothing may be sent for an index past the two entries, for a negative index, or without an
    // instance to name the part.
    model.trigger(21, 0, 2, instance);
    model.trigger(21, 0, -1, instance);
    model.trigger(21, 0, 0, nullptr);
    EXPECT_TRUE(rig.device()->sent.empty());

    // Select and reload.
    CParameterInstance* page = rig.param("Info Panel/Page")->getInstance(0);
    model.trigger(22, 0, 2, page);
    EXPECT_EQ(page->getPosition(), 2);
    model.trigger(19, 0, 0, nullptr);
    EXPECT_TRUE(rig.librarianLog.has("rescanFileLocations"));
    EXPECT_TRUE(rig.param("Browser 1/Current Bank Table")->getInstance(0)->isEnabled());
}
