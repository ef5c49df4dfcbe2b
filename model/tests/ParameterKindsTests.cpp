/*
 * Exercises the parameter kinds that drive other parameters, are built from them or reflect them,
 * plus one that holds text. Each test creates its own parameters, gives them a range with init,
 * links them by pointer and then sets a value on one end and reads the other. A change travels
 * through links or listeners: meta to client and back, child to composite, condition to reflector,
 * lock to counter. Parts are the second axis, since a per-part parameter keeps one value per part
 * while a global one answers for whichever part is asked. Maps belong to the link added last, so
 * addClient has to come before its setMap calls.
 */
#include "model/CompositeParameter.h"
#include "model/Condition.h"
#include "model/ConditionParameter.h"
#include "model/MetaParameter.h"
#include "model/SectionCounterParameter.h"
#include "model/SectionParameter.h"
#include "model/StringParameter.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// One meta linked to one client, both 0 to 127 and starting at 0. The link computes client = meta
// x a + b, and the inverse when the client moves. Both are global unless perPart is set.
struct MetaFixture {
    CMetaParameter meta;
    CParameter client;
    MetaFixture(int a, int b, bool noTrigger = false, bool noSource = false, bool perPart = false) {
        meta.init("Meta", 0, 127, 0, perPart, -1);
        client.init("Client", 0, 127, 0, perPart, -1);
        meta.addClient(&client, a, b, noTrigger, noSource);
    }
};

// Forward, 10 x 2 + 1 gives 21. Backward, the client's 7 gives (7 - 1) / 2 = 3.
TEST(MetaParameter, LinearMapDrivesClientAndFollowsItBack) {
    MetaFixture f(2, 1);
    f.meta.setValue(0, 10, true);
    EXPECT_EQ(f.client.getValue(0), 21);
    f.client.setValue(0, 7, true);
    EXPECT_EQ(f.meta.getValue(0), 3);
    // Following back must not bounce the client to the meta's image of 3 (7).
    EXPECT_EQ(f.client.getValue(0), 7);
}

TEST(MetaParameter, MapPairsOverrideTheIdentityInTheLastLink) {
    MetaFixture f(2, 1);
    // The arguments are the client's value first, then the table index that yields it. The index
    // is the result of the linear step, not the meta's own value.
    f.meta.setMap(5, 1);
    f.meta.setValue(0, 0, true); // index 0 x 2 + 1 = 1 -> client 5
    EXPECT_EQ(f.client.getValue(0), 5);
    // Value 9 has no pair of its own, so it passes through unchanged and the linear step is
    // undone: (9 - 1) / 2 = 4.
    f.client.setValue(0, 9, true);
    EXPECT_EQ(f.meta.getValue(0), 4);
    f.client.setValue(0, 5, true); // client 5 -> table 1 -> (1 - 1) / 2
    EXPECT_EQ(f.meta.getValue(0), 0);
    // Pairs outside the 128-entry tables are ignored rather than written past them.
    f.meta.setMap(300, 2);
    f.meta.setMap(2, -1);
    // Index 1 x 2 + 1 = 3 still holds its identity entry after the two ignored pairs.
    f.meta.setValue(0, 1, true);
    EXPECT_EQ(f.client.getValue(0), 3);
}

TEST(MetaParameter, MapsStayWithTheirClientInEveryPart) {
    CMetaParameter meta;
    CParameter first, second;
    meta.init("Meta", 0, 127, 0, true, -1);
    first.init("First", 0, 127, 0, true, -1);
    second.init("Second", 0, 127, 0, true, -1);
    meta.addClient(&first, 1, 0, false, false);
    // This pair lands on the first client's link because the second has not been added yet. Moving
    // it below the next addClient would give it to the second client.
    meta.setMap(5, 1);
    meta.addClient(&second, 1, 0, false, false);
    meta.setMap(7, 2);
    MetaFixture other(1, 0, false, false, true);

    // Meta 1 hits the first link's pair and gives 5, while the second link passes 1 through. Meta
    // 2 does the reverse: 2 for the first, 7 for the second. Parts 3, 9 and 15 show that a map set
    // once holds across parts.
    struct Case {
        int part, meta, first, second;
    } cases[] = {{3, 1, 5, 1}, {3, 2, 2, 7}, {9, 1, 5, 1}, {15, 2, 2, 7}};
    for (const Case& c : cases) {
        meta.setValue(c.part, c.meta, true);
        EXPECT_EQ(first.getValue(c.part), c.first) << "part " << c.part << " meta " << c.meta;
        EXPECT_EQ(second.getValue(c.part), c.second) << "part " << c.part << " meta " << c.meta;
        // Every link starts on one identity pair, which no map writes.
        other.meta.setValue(c.part, c.meta, true);
        EXPECT_EQ(other.client.getValue(c.part), c.meta);
    }
}

// The two flags each cut one direction: noTrigger stops meta to client, noSource stops client to
// meta.
TEST(MetaParameter, LinkFlagsAndScaleZero) {
    {
        MetaFixture f(1, 0, /*noTrigger*/ true);
        f.meta.setValue(0, 40, true);
        EXPECT_EQ(f.client.getValue(0), 0) << "a no-trigger link does not follow the meta";
        f.client.setValue(0, 12, true);
        EXPECT_EQ(f.meta.getValue(0), 12) << "but still drives it";
    }
    {
        MetaFixture f(1, 0, false, /*noSource*/ true);
        f.meta.setValue(0, 40, true);
        EXPECT_EQ(f.client.getValue(0), 40);
        f.client.setValue(0, 12, true);
        EXPECT_EQ(f.meta.getValue(0), 40) << "a no-source link is not followed back";
    }
    {
        // With scale 0 every meta value maps to the offset 5, so the client's value cannot be
        // divided back. The meta ends at 0, neither the 9 it was given nor a value derived from
        // 100.
        MetaFixture f(0, 5);
        f.meta.setValue(0, 9, true);
        f.client.setValue(0, 100, true);
        EXPECT_EQ(f.meta.getValue(0), 0);
    }
}

TEST(MetaParameter, ValuesBeyondTheTablesMapToThemselves) {
    MetaFixture f(2, 1);
    f.meta.setValue(0, 100, true); // 201 lies past the table; the client clamps it
    EXPECT_EQ(f.client.getValue(0), 127);
    CMetaParameter meta;
    CParameter wide;
    meta.init("Meta", -50, 50, 0, false, -1);
    wide.init("Wide", -500, 500, 0, false, -1);
    meta.addClient(&wide, 3, 0, false, false);
    // A negative result cannot index the table either, so -40 x 3 = -120 reaches the client as it
    // is. On the way back 300 / 3 = 100 is clamped to the meta's maximum of 50.
    meta.setValue(0, -40, true);
    EXPECT_EQ(wide.getValue(0), -120);
    wide.setValue(0, 300, true);
    EXPECT_EQ(meta.getValue(0), 50);
}

TEST(MetaParameter, PerPartLinksStayInTheirPart) {
    MetaFixture f(1, 0, false, false, /*perPart*/ true);
    f.meta.setValue(3, 33, true);
    EXPECT_EQ(f.client.getValue(3), 33);
    EXPECT_EQ(f.client.getValue(2), 0);
    f.client.setValue(5, 55, true);
    EXPECT_EQ(f.meta.getValue(5), 55);
    EXPECT_EQ(f.meta.getValue(3), 33);
}

TEST(MetaParameter, GlobalMetaLinksTheClientsPartZeroOnce) {
    CMetaParameter meta;
    CParameter client;
    meta.init("Meta", 0, 127, 0, false, -1);
    client.init("Client", 0, 127, 0, true, -1);
    meta.addClient(&client, 1, 0, false, false);
    // A global meta hands out its one instance even when asked for part 7. It must hold a single
    // link although the client is per part; one link per client part would let a global change
    // spread to all of them.
    auto* instance = static_cast<CMetaParameterInstance*>(meta.getInstance(7));
    ASSERT_EQ(instance->getLinks().size(), 1u);
    meta.setValue(9, 17, true);
    EXPECT_EQ(client.getValue(0), 17);
    EXPECT_EQ(client.getValue(1), 0);
}

// A range of -1 asks for one derived from max - min, with an odd span raised by one: 127 becomes
// 128, 9 becomes 10, and 10 stays. An explicit range is kept even when odd, as with 7. The default
// of 500 lies above each maximum and is clamped to it.
TEST(MetaParameter, RangeIsRoundedUpToAnEvenSpan) {
    struct Case {
        int min, max, range;
        float expected;
    } cases[] = {{0, 127, -1, 128.0f}, {0, 10, -1, 10.0f}, {1, 10, -1, 10.0f}, {0, 127, 7, 7.0f}};
    for (const Case& c : cases) {
        CMetaParameter meta;
        meta.init("Meta", c.min, c.max, 500, false, c.range);
        EXPECT_EQ(meta.getRange(), c.expected) << c.min << ".." << c.max;
        EXPECT_EQ(meta.getDefault(0), c.max) << "default clamped";
    }
}

TEST(MetaParameter, RetriggerResendsTheValueWhenEnabledAgain) {
    for (bool retrigger : {false, true}) {
        // The link is no-source so that the client can move to 50 while the meta stays at 20. Were
        // the meta to follow, both would hold 50 and a resend could not be told from none.
        MetaFixture f(1, 0, false, /*noSource*/ true);
        f.meta.setRetrigger(retrigger);
        f.meta.setValue(0, 20, true);
        f.client.setValue(0, 50, true);
        f.meta.getInstance(0)->setEnabled(false);
        f.meta.getInstance(0)->setEnabled(true);
        EXPECT_EQ(f.client.getValue(0), retrigger ? 20 : 50) << "retrigger " << retrigger;
        EXPECT_TRUE(f.meta.isEnabled(0));
    }
}

// The meta is disabled before it is set, so the client keeps its initial 0.
TEST(MetaParameter, DisabledMetaDoesNotDriveClients) {
    MetaFixture f(1, 0);
    f.meta.getInstance(0)->setEnabled(false);
    f.meta.setValue(0, 20, true);
    EXPECT_EQ(f.client.getValue(0), 0);
}

TEST(MetaParameter, NormalizedUserAssignmentDrivesClients) {
    MetaFixture f(1, 0);
    // Full position lands on the maximum, 127, although the range derived for 0 to 127 is 128.
    f.meta.setNormalizedUser(0, 1.0f);
    EXPECT_EQ(f.meta.getValue(0), 127);
    EXPECT_EQ(f.client.getValue(0), 127);
}

TEST(CompositeParameter, TextIsOneCharacterPerChildAndPadsWithBlanks) {
    CParameter children[10];
    CCompositeParameter name;
    name.init("Name", 0, 0, 0, true, -1);
    for (int i = 0; i < 10; ++i) {
        // The defaults run from 'a' to 'j', so the text can be read before anything is written.
        children[i].init("Char " + std::to_string(i), 0, 127, 'a' + i, true, -1);
        name.addChildParameter(&children[i]);
    }
    EXPECT_EQ(name.getValueText(2), "abcdefghij");
    // The write covers all ten children. Characters 3 to 9 become blanks, otherwise the old
    // "defghij" would remain behind "XYZ".
    name.setValueFromText(2, "XYZ", true);
    EXPECT_EQ(children[0].getValue(2), 'X');
    EXPECT_EQ(children[2].getValue(2), 'Z');
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(children[i].getValue(2), ' ');
    EXPECT_EQ(children[0].getValue(1), 'a') << "other parts untouched";
    EXPECT_EQ(name.getValueText(2), "XYZ       ");
    // Text beyond the tenth child is dropped, which leaves "A much lon".
    name.setValueFromTextUser(4, "A much longer text");
    EXPECT_EQ(name.getValueText(4), "A much lon");
}

TEST(CompositeParameter, ChildChangeRebuildsTextAndNotifies) {
    CParameter a, b;
    a.init("A", 0, 127, 'h', false, -1);
    b.init("B", 0, 127, 'i', false, -1);
    CCompositeParameter name;
    name.init("Name", 0, 0, 0, false, -1);
    name.addChildParameter(&a);
    name.addChildParameter(&b);
    EXPECT_EQ(name.getInstance(5)->getPart(), 0) << "a global composite is part 0";
    RecordingListener listener;
    // The listener joins after both children, so what it records does not include the setup.
    name.addListener(&listener);
    b.setValue(0, 'o', true);
    EXPECT_EQ(name.getValueText(0), "ho");
    EXPECT_FALSE(listener.valueParts.empty());
}

TEST(SectionParameter, ListsItsMembersPerPart) {
    CParameter cutoff, tempo;
    cutoff.init("Cutoff", 0, 127, 0, true, -1);
    tempo.init("Tempo", 0, 127, 0, false, -1);
    CSectionParameter section;
    section.init("Filter Section", 0, 1, 0, true, -1);
    section.addMember(&cutoff);
    section.addMember(&tempo);
    auto* part3 = dynamic_cast<CSectionParameterInstance*>(section.getInstance(3));
    ASSERT_NE(part3, nullptr);
    ASSERT_EQ(part3->getMembers().size(), 2u);
    EXPECT_EQ(part3->getMembers()[0], cutoff.getInstance(3));
    // The global member is listed through its shared instance, asked for here as part -1, while
    // the per-part member gives the instance of the section's own part.
    EXPECT_EQ(part3->getMembers()[1], tempo.getInstance(-1));
    section.setValue(3, 1, true);
    EXPECT_EQ(section.getValue(3), 1);
}

TEST(ConditionParameter, ShowsTheConditionResultWhateverPositionIsAsked) {
    CParameter mode;
    mode.init("Mode", 0, 3, 0, true, -1);
    CCondition isTwo;
    isTwo.init("Mode Is Two", false, false);
    isTwo.addTest(&mode, ConditionTest::Equal, 2, 2);
    CConditionParameter reflector;
    reflector.init("Reflect", 0, 1, 0, true, -1);
    isTwo.addListener(&reflector);

    mode.setValue(1, 2, true);
    EXPECT_EQ(reflector.getValue(1), 1);
    EXPECT_TRUE(reflector.isEnabled(1)) << "the result is shown, not used to disable";
    // A position set from outside gives way to the condition's result: 0 is asked for while the
    // condition holds, and the value stays 1. The later request for 5 while it fails likewise
    // leaves 0.
    reflector.setPosition(1, 0, true);
    EXPECT_EQ(reflector.getValue(1), 1);
    mode.setValue(1, 3, true);
    EXPECT_EQ(reflector.getValue(1), 0);
    reflector.setPosition(1, 5, true);
    EXPECT_EQ(reflector.getValue(1), 0);
    EXPECT_EQ(reflector.getValue(0), 0);
    // Mode in part 2 is still 0, so the 1 read next comes from the flag passed in, not from
    // testing the condition again. The first argument may be null.
    reflector.getInstance(2)->conditionInstanceChanged(nullptr, true);
    EXPECT_EQ(reflector.getValue(2), 1);
}

TEST(SectionCounterParameter, StaysOnUntilEveryPartIsOffAgain) {
    CParameter lockA, lockB;
    lockA.init("Lock A", 0, 1, 0, true, -1);
    lockB.init("Lock B", 0, 1, 0, true, -1);
    CSectionCounterParameter indicator;
    indicator.init("Indicator", 0, 1, 0, false, -1);
    // One global indicator listens to both locks and combines them across parts.
    lockA.addListener(&indicator);
    lockB.addListener(&indicator);

    lockA.setValue(2, 1, true);
    lockB.setValue(5, 1, true);
    lockB.setValue(5, 1, true); // set on twice: still one lock on in part 5
    EXPECT_EQ(indicator.getValue(0), 1);
    // Lock B is still on in part 5, so one lock going off leaves the indicator lit.
    lockA.setValue(2, 0, true);
    EXPECT_EQ(indicator.getValue(0), 1);
    lockA.setValue(2, 0, true); // off twice does not count below zero
    lockB.setValue(5, 0, true);
    EXPECT_EQ(indicator.getValue(0), 0);
    EXPECT_FALSE(indicator.isAnyOn());
    // A count that had dropped to -1 on the repeated off would only return to 0 here and leave the
    // indicator dark.
    lockB.setValue(5, 1, true);
    EXPECT_EQ(indicator.getValue(0), 1);
}

TEST(StringParameter, KeepsTheTextAndSendsNoMidi) {
    struct Upper : CStringParameterInstance {
        // Hook that changes the text before it is stored. The cast to unsigned char is needed
        // because toupper is undefined for negative char values.
        std::string transformText(const std::string& in) override {
            std::string out = in;
            for (char& c : out)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return out;
        }
    };
    struct UpperParameter : CStringParameter {
        // Supplies the instances, one block for the requested count, so the parameter uses Upper
        // and its transformText.
        InstanceBlock createInstances(size_t count) override {
            return InstanceBlock::make<Upper>(count);
        }
    };
    CStringParameter plain;
    plain.init("Search", 0, 1, 0, false, -1);
    RecordingQueue queue;
    plain.setMidiQueue(&queue);
    RecordingListener listener;
    plain.addListener(&listener);
    plain.setValueFromText(0, "Bass 12", true);
    EXPECT_EQ(plain.getValueText(0), "Bass 12");
    // The text stands apart from the number: asking for the text of 99 still gives the stored
    // string, and the numeric value stays 0. Listeners are told of the change although the MIDI
    // queue receives nothing.
    EXPECT_EQ(plain.textForValue(0, 99), "Bass 12");
    EXPECT_EQ(plain.getValue(0), 0);
    EXPECT_TRUE(queue.messages.empty());
    EXPECT_FALSE(listener.valueParts.empty());

    UpperParameter upper;
    upper.init("Name", 0, 1, 0, true, -1);
    upper.setValueFromTextUser(3, "lead");
    EXPECT_EQ(upper.getValueText(3), "LEAD");
    EXPECT_EQ(upper.getValueText(2), "");
}

} // namespace
