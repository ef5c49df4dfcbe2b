/*
 * Checks how parameters scale, store, name, announce and send their values, using the model
 * classes directly with recorders in place of a MIDI queue and a user interface. A call on a
 * parameter picks an instance by part; the value kept there converts between value, position and
 * normalised float, listeners are told, and a sending change also puts a message on the queue.
 * Value lists alter the conversion, conditions switch instances on and off, and an automation slot
 * puts the host between a user edit and the stored value. A parameter gets its init before a list,
 * message, listener or slot is attached to it.
 */
#include "model/CompositeParameter.h"
#include "model/Condition.h"
#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/ParameterBank.h"
#include "model/ParameterInstance.h"
#include "model/VSTAutomation.h"
#include "model/VSTAutomationObject.h"
#include "model/ValueList.h"
#include "model/tests/Recorders.h"
#include "platform/clock/Clock.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// The "cc" template: status with the part's channel, controller id, value.
struct ControllerTemplate {
    CMidiMessage message;
    ControllerTemplate() {
        message.setName("cc");
        // The first argument is the byte's place in the message. For part 2, controller 74 and
        // value 101 the three bytes come out as B2 4A 65.
        message.addStructureByte(0, mmStructure::Controller, 0);
        message.addStructureByte(1, mmStructure::ControllerId, 0);
        message.addStructureByte(2, mmStructure::Value, 0);
        message.finalize();
    }
};

// The parameter is handed the addresses of the template and the queue, so it is declared last:
// members are destroyed in reverse order, and both must outlive it.
struct SentParameter {
    ControllerTemplate cc;
    RecordingQueue queue;
    CParameter parameter;
    SentParameter(int controller, bool perPart = true) {
        // The last argument is the range. With -1 the scale follows from min and max, here 127
        // steps; ZeroRangeNormalisesToZero passes an explicit 0 instead.
        parameter.init("Cutoff", 0, 127, 0, perPart, -1);
        parameter.setMidiMessage(&cc.message);
        parameter.setMidiQueue(&queue);
        parameter.setControllerIndex(controller);
    }
};

TEST(Parameter, NormalisedScaleOverPositions) {
    CParameter p;
    p.init("P", 0, 127, 0, true, -1);
    CParameterInstance* in = p.getInstance(0);
    // Half of 127 is 63.5, which rounds up to 64. Inputs outside 0..1, infinity included, clamp to
    // the nearer end, and NaN, which compares false with everything, must still give a defined 0.
    struct ToValue {
        float x;
        int value;
    } toValue[] = {{0.0f, 0}, {0.5f, 64}, {1.0f, 127}, {-3.0f, 0}, {7.0f, 127}, {NAN, 0}, {INFINITY, 127}};
    for (const ToValue& c : toValue)
        EXPECT_EQ(in->normalizedToValue(c.x), c.value) << c.x;
    struct ToNormalised {
        int position;
        float x;
    } toNormalised[] = {{127, 1.0f}, {200, 1.0f}, {0, 0.0f}, {-5, 0.0f}};
    for (const ToNormalised& c : toNormalised)
        EXPECT_EQ(in->valueToNormalized(c.position), c.x) << c.position;

    // The instance keeps an integer, so a normalised value does not survive unchanged: 0.5 is
    // stored as 64 and reads back as 64/127, about 0.504.
    p.getInstance(3)->setNormalized(0.5f, false);
    EXPECT_EQ(p.getValue(3), 64);
    EXPECT_FLOAT_EQ(p.getNormalized(3), 64.0f / 127.0f);

    CParameter offset; // min above zero shifts the scale
    // The scale covers 10 steps starting at 10: 0.5 becomes 10 + 5 = 15, and the default of 15
    // becomes (15 - 10) / 10 = 0.5.
    offset.init("Offset", 10, 20, 15, true, -1);
    EXPECT_EQ(offset.getInstance(0)->normalizedToValue(0.5f), 15);
    EXPECT_FLOAT_EQ(offset.getDefaultNormalized(0), 0.5f);
}

TEST(Parameter, ValueListRemapsValuesToPositions) {
    CValueList list("Order");
    // An entry has a position, a text and a value. Here positions 0, 1, 2 hold values 0, 2, 1, so
    // value and position differ for the last two and mixing them up shows.
    list.addEntry(0, "Zero", 0);
    list.addEntry(1, "Two", 2);
    list.addEntry(2, "One", 1);
    CParameter p;
    p.init("P", 0, 2, 0, true, -1);
    p.setValueList(&list);
    CParameterInstance* in = p.getInstance(7);
    EXPECT_TRUE(in->isRemapped());

    in->setValue(2, false);
    EXPECT_EQ(in->getPosition(), 1);
    EXPECT_EQ(in->getValueText(), "Two");
    in->setPosition(2, false);
    EXPECT_EQ(in->getValue(), 1);
    EXPECT_EQ(in->getValueText(), "One");
    in->setValueFromText("Two", false);
    EXPECT_EQ(in->getValue(), 2);
    // Text that matches no entry leaves the value as it was, here still the 2 set from "Two".
    in->setValueFromText("Nothing like it", false);
    EXPECT_EQ(in->getValue(), 2);
    // The auxiliary value goes through the same table as the main one: position 2 holds value 1.
    in->setAuxPosition(2);
    EXPECT_EQ(in->getAuxValue(), 1);
    EXPECT_EQ(in->getAuxPosition(), 2);

    CValueList wide("Wide"); // positions differ from values, but max >= 128 never remaps
    wide.addEntry(0, "A", 5);
    CParameter big;
    big.init("Big", 0, 200, 0, true, -1);
    big.setValueList(&wide);
    EXPECT_FALSE(big.getInstance(0)->isRemapped());
    // Value 5 sits at position 0 in the list, so a remap would give 0 here; without one, the
    // position equals the value.
    big.setValue(0, 5, false);
    EXPECT_EQ(big.getPosition(0), 5);
}

TEST(Parameter, ANewValueListForgetsTheEarlierOnesRemap) {
    // A softknob takes the list of each destination it follows in turn.
    CValueList first("First");
    // The first list maps value 2 to position 0, 0 to 1 and 1 to 2. The second maps 1 to 0 and 0
    // to 1, and has no entry for 2.
    first.addEntry(0, "Two", 2);
    first.addEntry(1, "Zero", 0);
    first.addEntry(2, "One", 1);
    CValueList second("Second");
    second.addEntry(0, "One", 1);
    second.addEntry(1, "Zero", 0);
    CParameter p;
    p.init("P", 0, 2, 0, true, -1);
    p.setValueList(&first);
    CParameterInstance* in = p.getInstance(0);
    in->setValue(2, false);
    EXPECT_EQ(in->getPosition(), 0);
    p.setValueList(&second);
    ASSERT_TRUE(in->isRemapped());
    in->setValue(1, false);
    EXPECT_EQ(in->getPosition(), 0);
    // If the table were not reset between lists, value 2 would still read the first list's
    // position 0.
    in->setValue(2, false);
    EXPECT_EQ(in->getPosition(), 2) << "a value the new list does not hold keeps its own position";
}

TEST(Parameter, ClampsAndFormats) {
    CParameter p;
    p.init("P", 2, 9, 50, true, -1);
    EXPECT_EQ(p.getDefault(0), 9); // default clamped into the range
    // Both ends of 2..9 are tried one step outside as well as far below, so an off-by-one in the
    // clamp shows: 10 becomes 9 and 1 becomes 2.
    struct Case {
        int in, stored;
    } cases[] = {{5, 5}, {10, 9}, {1, 2}, {-100, 2}};
    for (const Case& c : cases) {
        p.setValue(1, c.in, false);
        EXPECT_EQ(p.getValue(1), c.stored) << c.in;
    }
    // Without a value list the text is the number padded on the left to three characters.
    p.setValue(1, 5, false);
    EXPECT_EQ(p.getValueText(1), "  5");

    CParameter empty; // an empty list's max of -1: too-high values become 0
    // With max below min a plain clamp of 3 would store -1, which is no valid entry; 0 is expected
    // instead.
    empty.init("Empty", 0, -1, 0, true, -1);
    empty.setValue(0, 3, false);
    EXPECT_EQ(empty.getValue(0), 0);
}

TEST(Parameter, NamesOfInstances) {
    CParameterBank bank("Filter");
    CParameter perPart, global;
    perPart.init("Cutoff", 0, 127, 0, true, -1);
    global.init("Tempo", 0, 127, 0, false, -1);
    bank.addParameter(&perPart);
    bank.addParameter(&global);
    EXPECT_EQ(perPart.getPathName(), "Filter/Cutoff");
    // The instance name counts parts from 0 while the display name counts from 1, so part 3
    // appears as both "Cutoff 3" and "#4". A global parameter carries no number in either of the
    // names checked below.
    EXPECT_EQ(perPart.getInstance(3)->getInstanceName(), "Cutoff 3");
    EXPECT_EQ(perPart.getInstance(3)->getDisplayName(), "Filter/Cutoff #4");
    EXPECT_EQ(perPart.getInstance(0)->getNumberedName(), "[1] Filter/Cutoff");
    EXPECT_EQ(global.getInstance(5)->getNumberedName(), "Filter/Tempo");
    EXPECT_EQ(global.getInstance(5)->getInstanceName(), "Tempo");
    // The bank's map is keyed by the bare parameter name, without the bank's prefix.
    EXPECT_EQ(bank.getParameters().at("Tempo"), &global);
}

TEST(Parameter, GlobalParameterNotifiesOncePerPart) {
    CParameter global;
    global.init("Global", 0, 127, 0, false, -1);
    RecordingListener listener;
    global.addListener(&listener);
    EXPECT_EQ(global.getInstance(0), global.getInstance(15));

    // Part 9 resolves to the one shared instance, yet listeners are called for parts 0 to 15 in
    // order, so a view of any part hears the change.
    global.setValue(9, 42, true);
    std::vector<int> parts;
    for (int i = 0; i < 16; ++i)
        parts.push_back(i);
    EXPECT_EQ(listener.valueParts, parts);
    EXPECT_EQ(global.getValue(0), 42);

    global.getInstance(4)->setEnabled(false);
    // Unlike a value change, an enabled change on the shared instance is announced a single time,
    // as part 0, even though it was made through part 4. The assert keeps the index below valid if
    // nothing arrived.
    ASSERT_EQ(listener.enabledParts.size(), 1u);
    EXPECT_EQ(listener.enabledParts[0], std::make_pair(0, false));
}

TEST(Parameter, SendsOnChangeAndOnTheFirstSet) {
    SentParameter s(74);
    RecordingListener listener;
    s.parameter.addListener(&listener);

    s.parameter.setValue(2, 0, true); // equal to the default, but the first set goes out
    s.parameter.setValue(2, 0, true); // unchanged: nothing sent, listeners still told
    s.parameter.setValue(2, 100, false);
    // Nothing goes out here although 100 was not sent before: the new value is compared with the
    // stored one, not with the last one sent.
    s.parameter.setValue(2, 100, true);
    s.parameter.setValue(2, 101, true);
    // Of the five sets, the first (value 0) and the last (101 = 0x65) are sent. 0xB2 is a control
    // change on part 2's channel, and 0x4A is controller 74.
    EXPECT_EQ(s.queue.messages, (std::vector<Bytes>{{0xB2, 0x4A, 0x00}, {0xB2, 0x4A, 0x65}}));
    EXPECT_EQ(s.queue.tags, (std::vector<int>{2, 2}));
    EXPECT_EQ(listener.valueParts.size(), 5u);

    // Marking drops the "unchanged" shortcut, so setting the same 101 again adds a third message.
    s.parameter.markForResend();
    s.parameter.setValue(2, 101, true);
    EXPECT_EQ(s.queue.messages.size(), 3u);
}

TEST(Parameter, ConditionDisablesAndASendingChangeResendsOnce) {
    SentParameter s(74);
    CParameter mode;
    mode.init("Mode", 0, 3, 0, true, -1);
    CCondition condition;
    condition.init("Mode is 1", false, false);
    condition.addTest(&mode, ConditionTest::Equal, 1, 0);
    // The parameter is itself a listener of the condition: a test result for a part enables or
    // disables the parameter's instance of that part.
    condition.addListener(&s.parameter);

    mode.setValue(0, 0, true); // first update: disables part 0
    EXPECT_FALSE(s.parameter.isEnabled(0));
    // Part 1's mode also reads 0, but no update has run for that part, so its instance keeps its
    // initial enabled state.
    EXPECT_TRUE(s.parameter.isEnabled(1));
    s.parameter.setValue(0, 50, true); // kept, not sent
    EXPECT_EQ(s.parameter.getValue(0), 50);
    EXPECT_TRUE(s.queue.messages.empty());

    mode.setValue(0, 1, true); // enabled by a sent change: the stored value goes out once
    // The repeated set leaves the condition's result true, so it must not send the stored 50 a
    // second time.
    mode.setValue(0, 1, true);
    EXPECT_EQ(s.queue.messages, (std::vector<Bytes>{{0xB0, 0x4A, 50}}));

    // A change made without sending (a dump being decoded) disables and re-enables silently.
    mode.setValue(0, 2, false);
    // The stored value moves from 50 to 60 while disabled. Enabling through a non-sending change
    // must keep the queue at the one message from before.
    s.parameter.setValue(0, 60, false);
    mode.setValue(0, 1, false);
    EXPECT_TRUE(s.parameter.isEnabled(0));
    EXPECT_EQ(s.queue.messages.size(), 1u);
}

TEST(Parameter, ASettledConditionSetsEveryPartWithoutSendingAndItsFirstUpdateStillNotifies) {
    SentParameter s(74);
    CParameter mode;
    mode.init("Mode", 0, 3, 0, true, -1);
    CCondition condition;
    condition.init("Mode is 1", false, false);
    condition.addTest(&mode, ConditionTest::Equal, 1, 0);
    condition.addListener(&s.parameter);
    RecordingListener listener;
    condition.addListener(&listener);
    // Part 2 already reads 1 and its instance is disabled: settling enables it, silently.
    mode.removeListener(&condition);
    // The condition is detached during this change so that it does not evaluate part 2 yet; settle
    // has to find the value 1 by itself.
    mode.setValue(2, 1, false);
    mode.addListener(&condition);
    s.parameter.getInstance(2)->setEnabled(false);

    // Settling evaluates all 16 parts and notifies for each one, changed or not. Only part 2 reads
    // 1, so it alone ends enabled. The send flags checked afterwards show that the silence does
    // not outlast the call.
    condition.settle();
    for (int part = 0; part < 16; ++part)
        EXPECT_EQ(s.parameter.isEnabled(part), part == 2) << part;
    EXPECT_EQ(listener.events.size(), 16u);
    EXPECT_TRUE(s.queue.messages.empty());
    EXPECT_TRUE(condition.getSendFlag());
    EXPECT_TRUE(condition.getInstance(0)->getSendFlag());

    // The first update after settling notifies although its result did not change; later ones
    // only on a change, and a sent change that enables the part re-sends its value once.
    listener.events.clear();
    mode.setValue(0, 0, true);
    // Mode goes from 0 to 2, and "equals 1" is false for both, so this second update adds no
    // event. The one event recorded comes from the update before it.
    mode.setValue(0, 2, true);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"condition 0 false"}));
    // Part 0 is disabled, so 50 is stored without being sent; the change of mode to 1 then enables
    // the part and sends it.
    s.parameter.setValue(0, 50, true);
    mode.setValue(0, 1, true);
    EXPECT_EQ(s.queue.messages, (std::vector<Bytes>{{0xB0, 0x4A, 50}}));
}

TEST(Parameter, WithoutCatchAlwaysADisabledInstanceIgnoresValues) {
    CParameter p;
    p.init("P", 0, 127, 0, true, -1);
    CParameterInstance* in = p.getInstance(0);
    // By default a disabled instance still stores what it is given, as the condition tests rely
    // on. With this switched off, the set is dropped whole: no stored value and no notification.
    in->setCatchAlways(false);
    in->setEnabled(false);
    RecordingListener listener;
    in->addListener(&listener);
    p.setValue(0, 9, true);
    EXPECT_EQ(p.getValue(0), 0);
    EXPECT_TRUE(listener.events.empty());
}

TEST(Parameter, UserEditOnAnAutomationSlotWaitsForTheHost) {
    // Virtual time stands still unless advanced, so the deadline can be compared exactly with now
    // + 250 ms; on a running clock the two readings could differ.
    platform::Clock::VirtualScope clock;
    CParameter p;
    p.init("P", 0, 127, 10, true, -1);
    CVSTAutomation automation;
    CVSTAutomationObject slot;
    slot.setOwner(&automation);
    slot.setHostIndex(133);
    RecordingListener plugin;
    slot.addListener(&plugin);
    p.getInstance(1)->setAutomationSlot(&slot);
    EXPECT_EQ(p.getInstance(1)->getAutomationIndex(), 133);

    // The stored value stays at 10: the edit goes to the slot's listener as 1.0, one echo is
    // counted, and the host is expected to bring the value back.
    p.setNormalizedUser(1, 1.0f);
    EXPECT_EQ(p.getValue(1), 10);
    EXPECT_EQ(slot.getEchoCount(), 1);
    EXPECT_EQ(slot.getEditDeadline(), static_cast<uint32_t>(platform::Clock::get().nowMs()) + 250u);
    EXPECT_EQ(plugin.automationValues, (std::vector<float>{1.0f}));

    // A value from the unit is stored at once, since the unit already has it. Only the report to
    // the host waits in the owner's queue, so the echo count does not move yet.
    p.setValueAndReport(1, 127, false, true); // decoded from the unit: deferred to the timer
    EXPECT_EQ(p.getValue(1), 127);
    EXPECT_TRUE(automation.isQueued(&slot));
    EXPECT_EQ(slot.getEchoCount(), 1);

    p.setValueUser(2, 30); // part 2 has no slot: set at once
    EXPECT_EQ(p.getValue(2), 30);
}

TEST(Parameter, AutomationSlotCountsEchoesOfTwoThreads) {
    // User edits add echoes on the user-interface thread while values decoded from the unit are
    // reported at once on the thread that reads them.
    platform::Clock::VirtualScope clock;
    CVSTAutomationObject slot;
    constexpr int kEach = 100000;
    // Both loops change the same counter, one through addEcho and one through an immediate report.
    // A plain unsynchronised increment could lose updates, and the total would fall short of
    // 200000.
    std::thread user([&] {
        for (int i = 0; i < kEach; ++i)
            slot.addEcho();
    });
    for (int i = 0; i < kEach; ++i)
        slot.report(0.5f, false);
    // Joining first makes all of the other thread's increments visible before the count is read.
    user.join();
    EXPECT_EQ(slot.getEchoCount(), 2 * kEach);
}

TEST(Parameter, TextToNormalised) {
    CValueList list("Switch");
    list.addEntry(0, "Off", -1);
    list.addEntry(1, "On", -1);
    CParameter sw, plain;
    sw.init("Switch", 0, 1, 0, true, -1);
    sw.setValueList(&list);
    plain.init("Plain", 0, 100, 25, true, -1);
    // Matching ignores case: "on" finds the entry "On" at position 1 of 0..1, which is 1.0.
    EXPECT_EQ(sw.getInstance(0)->normalizedForText("on"), 1.0f);
    EXPECT_EQ(sw.getInstance(0)->normalizedForText("bogus"), 0.0f); // the current value
    EXPECT_FLOAT_EQ(plain.getInstance(0)->normalizedForText("50"), 0.5f);
    // Text that is no number falls back to the current value, 25 of 100, rather than to 0.
    EXPECT_FLOAT_EQ(plain.getInstance(0)->normalizedForText("fifty"), 0.25f);
    plain.setValueFromText(0, "fifty", false);
    EXPECT_EQ(plain.getValue(0), 25);
    // Leading blanks are accepted, which matters because the value text itself is padded on the
    // left.
    plain.setValueFromText(0, " 70", false);
    EXPECT_EQ(plain.getValue(0), 70);
}

TEST(Parameter, PartsOutsideTheRangeAreRefused) {
    CParameter p, global;
    p.init("P", 0, 127, 3, true, -1);
    global.init("G", 0, 127, 3, false, -1);
    RecordingListener listener;
    p.addListener(&listener);
    // -1 is left out of this list because it names the global instance, which is tried at the end.
    // The getters answer a refused part with null, 0, empty text or false, not with the default of
    // 3.
    for (int part : {16, -2, 1000, -1000}) {
        p.setValue(part, 9, true);
        p.setPosition(part, 9, true);
        p.setAuxValue(part, 9);
        EXPECT_EQ(p.getInstance(part), nullptr);
        EXPECT_EQ(p.getValue(part), 0);
        EXPECT_EQ(p.getValueText(part), "");
        EXPECT_FALSE(p.isEnabled(part));
    }
    EXPECT_TRUE(listener.events.empty());
    global.setValue(-1, 9, false); // -1 names the global instance
    EXPECT_EQ(global.getValue(7), 9);
}

TEST(Parameter, UnclampedValueOnARemappedListStaysInsideTheTable) {
    CValueList list("Order");
    list.addEntry(0, "Zero", 0);
    list.addEntry(1, "Two", 2);
    list.addEntry(2, "One", 1);
    CParameter p;
    p.init("P", 0, 2, 0, true, -1);
    p.setValueList(&list);
    CParameterInstance* in = p.getInstance(0);
    // The list holds values 0 to 2 only, so 1000 would index far outside the table. The position
    // falls back to the value itself, the text is empty, and the normalised value still clamps to
    // 1.0.
    in->setValue(1000, false); // a remapped instance stores what it is given
    EXPECT_EQ(in->getValue(), 1000);
    EXPECT_EQ(in->getPosition(), 1000); // no table entry: converts to itself
    EXPECT_EQ(in->getValueText(), "");
    EXPECT_EQ(in->getNormalized(), 1.0f);
    in->setValue(-4, false);
    EXPECT_EQ(in->getPosition(), -4);
    EXPECT_EQ(in->getNormalized(), 0.0f);
    in->setAuxValue(-300);
    EXPECT_EQ(in->getAuxPosition(), -300);
    // The reporting path must also cope with a value outside the table when it converts it for the
    // host.
    in->setValueAndReport(500, false, true);
    EXPECT_EQ(in->getValue(), 500);

    CValueList longList("Long"); // a position past the remap table has no slot to record it in
    longList.addEntry(0, "Zero", 0);
    longList.addEntry(130, "Far", 3);
    CParameter q;
    q.init("Q", 0, 127, 0, true, -1);
    q.setValueList(&longList);
    // Value 3 stands at position 130, which cannot be recorded, so the lookup falls back to 3 and
    // not to 130.
    q.setValue(0, 3, false);
    EXPECT_EQ(q.getPosition(0), 3);
}

TEST(Parameter, ZeroRangeNormalisesToZero) {
    CParameter fixed; // min = max
    // The normalised value would be (5 - 5) / 0, which is NaN in floating point; a zero range has
    // to be caught before dividing.
    fixed.init("Fixed", 5, 5, 5, true, -1);
    EXPECT_EQ(fixed.getNormalized(0), 0.0f);
    EXPECT_EQ(fixed.getDefaultNormalized(0), 0.0f);

    CParameter flat; // explicit range of 0
    flat.init("Flat", 0, 127, 0, true, 0);
    EXPECT_EQ(flat.getDefaultNormalized(0), 0.0f);
    EXPECT_EQ(flat.getNormalized(0), 0.0f);
    EXPECT_EQ(flat.getInstance(0)->normalizedToValue(0.7f), 0);
}

TEST(Parameter, DescribedBoundsAtTheEdgesOfInt) {
    // A description may give any int as a bound; the scale must neither wrap nor convert a float
    // that no int holds.
    struct Case {
        int min, max, defaultValue;
        float x;
        int value;
        float normalisedDefault;
    } cases[] = {
        {0, INT_MAX, 0, 1.0f, INT_MAX, 0.0f},
        {-2, INT_MAX, INT_MAX - 1, 1.0f, INT_MAX, 1.0f}, // a value just under the top, not wrapped below 0
        {INT_MIN, 5, 4, 0.0f, INT_MIN, 1.0f},
    };
    // From -2 to INT_MAX is one more than 2^31 steps, too many for an int, so subtracting the
    // bounds as ints would overflow. INT_MAX as a float rounds up to 2^31, which no int holds, so
    // converting the top of the scale back needs a limit first.
    for (const Case& c : cases) {
        CParameter p;
        p.init("P", c.min, c.max, c.defaultValue, true, -1);
        EXPECT_EQ(p.getInstance(0)->normalizedToValue(c.x), c.value)
            << c.min << ".." << c.max << " x=" << c.x;
        EXPECT_FLOAT_EQ(p.getDefaultNormalized(0), c.normalisedDefault) << c.min << ".." << c.max;
        // Nothing has been set since init, so the current value is the default and must normalise
        // the same way.
        EXPECT_FLOAT_EQ(p.getNormalized(0), c.normalisedDefault) << c.min << ".." << c.max;
    }

    CCompositeParameter name; // a global composite re-initialises its instance with the same range
    name.init("Name", 0, INT_MAX, 0, false, -1);
    EXPECT_EQ(name.getInstance(0)->getRange(), name.getRange());
}

// The instances are read from their block by part: an instance kind whose parameter-instance part
// is not at its start, and that is larger than a plain instance, still gives each part its own.
TEST(Parameter, EveryPartReadsItsOwnInstanceWhateverTheInstanceKind) {
    // As the first base, with a virtual table and 40 bytes, this pushes the CParameterInstance
    // part away from the start of Offset. Stepping through the block by the size of a plain
    // instance would then land inside the wrong object.
    struct Padding {
        virtual ~Padding() = default;
        char bytes[40] = {};
    };
    struct Offset : Padding, CParameterInstance {};
    struct OffsetParameter : CParameter {
        InstanceBlock createInstances(size_t count) override { return InstanceBlock::make<Offset>(count); }
    };
    for (bool perPart : {true, false}) {
        SCOPED_TRACE(perPart ? "per part" : "global");
        OffsetParameter parameter;
        parameter.init("Level", 0, 127, 0, perPart, -1);
        for (int part = 0; part < CParameter::kParts; ++part) {
            CParameterInstance* instance = parameter.getInstance(part);
            // The cast succeeds only if the pointer leads to a real Offset, which shows that the
            // overridden factory was used and the address is right.
            ASSERT_NE(dynamic_cast<Offset*>(instance), nullptr) << part;
            EXPECT_EQ(instance->getPart(), perPart ? part : -1);
            EXPECT_EQ(instance->getParameter(), &parameter);
            parameter.setValue(part, part + 1, false);
        }
        // Reading back in a second loop catches parts that share storage. Per part, part 3 reads
        // 4; the global instance reads kParts in any part, the last value written.
        for (int part = 0; part < CParameter::kParts; ++part)
            EXPECT_EQ(parameter.getValue(part), perPart ? part + 1 : CParameter::kParts) << part;
    }
}

// A value list's change reaches the instance of its part (a global parameter's one instance in any
// part) before the parameter's listeners hear it.
TEST(Parameter, AValueListChangeReachesThePartsInstanceFirst) {
    // Several of these write to one shared log, so the order between different listeners can be
    // checked, not just what each one heard.
    struct Heard : CNotificationListener {
        std::vector<std::string>* log;
        std::string id;
        Heard(std::vector<std::string>* log, std::string id) : log(log), id(std::move(id)) {}
        void instanceValueListChanged(CParameterInstance* instance, int entry) override {
            log->push_back(id + " instance " + std::to_string(instance->getPart()) + " entry " +
                           std::to_string(entry));
        }
        void parameterValueListChanged(CNotificationCaster*, int part, int entry) override {
            log->push_back(id + " parameter part " + std::to_string(part) + " entry " + std::to_string(entry));
        }
    };
    for (bool perPart : {true, false}) {
        SCOPED_TRACE(perPart ? "per part" : "global");
        std::vector<std::string> log;
        Heard onParameter(&log, "listener"), onInstance3(&log, "3"), onInstance4(&log, "4");
        CValueList list("Waves");
        list.addEntry(0, "Saw", -1);
        list.addEntry(1, "Square", -1);
        CParameter parameter;
        parameter.init("Wave", 0, 1, 0, perPart, -1);
        parameter.setValueList(&list);
        parameter.addListener(&onParameter);
        parameter.getInstance(3)->addListener(&onInstance3);
        parameter.getInstance(4)->addListener(&onInstance4);
        ASSERT_FALSE(list.getEntries().empty());
        // Entry 1 is announced as changed for part 3. Per part, only instance 3 hears it and the
        // listener on instance 4 stays silent.
        list.valueListEntryChanged(list.getEntries()[1], 3);
        const std::string instance = perPart ? "instance 3" : "instance -1";
        // With a global parameter, parts 3 and 4 give the same instance, so both its listeners
        // hear the change, in the order they were added and with part -1. The parameter's own
        // listener comes last and still gets part 3.
        const std::vector<std::string> expected =
            perPart ? std::vector<std::string>{"3 " + instance + " entry 1", "listener parameter part 3 entry 1"}
                    : std::vector<std::string>{"3 " + instance + " entry 1", "4 " + instance + " entry 1",
                                               "listener parameter part 3 entry 1"};
        EXPECT_EQ(log, expected);
    }
}

} // namespace
