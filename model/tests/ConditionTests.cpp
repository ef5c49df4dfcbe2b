/*
 * Checks how a condition combines range tests on parameters into one result per part, and when it
 * tells its listeners. Adding a test also subscribes the condition to the tested parameter, so a
 * value change travels from the parameter through the condition to whatever listens to it: a
 * recorder in the middle tests, another parameter in the last one, where the path closes into a
 * loop.
 */
#include "model/Condition.h"
#include "model/ConditionParameter.h"
#include "model/MetaParameter.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/tests/Recorders.h"

#include <gtest/gtest.h>

namespace {

TEST(Condition, CombinesTestsWithOrAndInversion) {
    CParameter a, b;
    a.init("A", 0, 127, 0, true, -1);
    b.init("B", 0, 127, 0, true, -1);
    struct Case {
        bool isAnd, inverted;
        int a, b;
        bool result;
    } cases[] = {
        // tests: A equal 1, B inside 10..20, A outside 0..100
        {false, false, 1, 0, true},   {false, false, 0, 15, true},   {false, false, 0, 5, false},
        {false, false, 101, 5, true}, {false, true, 1, 0, false},    {false, true, 0, 5, true},
        {true, false, 1, 15, false},  {true, false, 101, 15, false}, {true, true, 1, 15, true},
        {true, false, 1, 21, false},
    };
    // The AND cases without inversion expect false throughout, since A cannot equal 1 and lie
    // outside 0..100 at once. With A = 1 and B = 15 two tests pass and Outside fails, so AND gives
    // false and inversion turns that into true.
    for (const Case& c : cases) {
        CCondition condition;
        condition.init("C", c.inverted, c.isAnd);
        condition.addTest(&a, ConditionTest::Equal, 1, 0);
        condition.addTest(&b, ConditionTest::Inside, 10, 20);
        condition.addTest(&a, ConditionTest::Outside, 0, 100);
        a.setValue(2, c.a, false);
        b.setValue(2, c.b, false);
        EXPECT_EQ(condition.getInstance(2)->evaluate(), c.result)
            << "and=" << c.isAnd << " inv=" << c.inverted << " a=" << c.a << " b=" << c.b;
        // addTest registered the condition with both parameters, which outlive it. Left
        // registered, they would keep a pointer to a destroyed object into the next case.
        a.removeListener(&condition);
        b.removeListener(&condition);
    }

    // With no tests, AND has nothing that fails and OR has nothing that holds.
    CCondition andEmpty, orEmpty;
    andEmpty.init("And", false, true);
    orEmpty.init("Or", false, false);
    EXPECT_TRUE(andEmpty.getInstance(0)->evaluate());
    EXPECT_FALSE(orEmpty.getInstance(0)->evaluate());
}

TEST(Condition, NotifiesOnFirstUpdateAndThenOnlyOnChange) {
    CParameter a;
    a.init("A", 0, 127, 0, true, -1);
    CCondition condition;
    condition.init("C", false, false);
    condition.addTest(&a, ConditionTest::Inside, 10, 20);
    RecordingListener listener;
    condition.addListener(&listener);

    a.setValue(1, 3, true);  // first update: false, still notified
    a.setValue(1, 4, true);  // unchanged result
    a.setValue(1, 12, true); // true
    a.setValue(1, 13, true); // unchanged
    // The last result is remembered per part, so part 0 reports true although part 1 already did.
    a.setValue(0, 12, true); // another part's first update
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"condition 1 false", "condition 1 true", "condition 0 true"}));
}

TEST(Condition, GlobalParameterReevaluatesEveryPart) {
    CParameter global;
    global.init("G", 0, 1, 0, false, -1);
    CCondition condition;
    condition.init("C", false, false);
    condition.addTest(&global, ConditionTest::Equal, 1, 0);
    RecordingListener listener;
    condition.addListener(&listener);

    global.setValue(0, 1, true);
    // One change of a parameter shared by all parts gives one event per part, in part order. The
    // assertion ends the test before the loop could index past a shorter list.
    ASSERT_EQ(listener.events.size(), 16u);
    for (int part = 0; part < 16; ++part) {
        EXPECT_EQ(listener.events[part], "condition " + std::to_string(part) + " true");
        EXPECT_TRUE(condition.getInstance(part)->getLastResult());
    }
}

TEST(Condition, ChangesItCausesInWhatItTestsAreEvaluatedWithoutRecursing) {
    // A reflector whose condition holds while the reflector reads 0 has no stable state.
    CConditionParameter reflector;
    reflector.init("R", 0, 1, 0, true, -1);
    CCondition cycle;
    cycle.init("R is 0", false, false);
    cycle.addTest(&reflector, ConditionTest::Equal, 0, 0);
    // Closes the loop: the condition tests the reflector and the reflector listens to the
    // condition.
    cycle.addListener(&reflector);
    reflector.setValue(0, 1, true); // returns instead of overflowing the stack
    EXPECT_LE(reflector.getValue(0), 1);

    // A retriggered meta parameter enabled by the condition moves a client the condition tests:
    // the result follows that change too.
    CParameter a, client;
    a.init("A", 0, 127, 0, true, -1);
    client.init("Client", 0, 127, 0, true, -1);
    CMetaParameter meta;
    meta.init("Meta", 0, 127, 0, true, -1);
    meta.setRetrigger(true);
    meta.addClient(&client, 1, 5, false, true);
    CCondition condition;
    condition.init("A is 1 and client is 0", false, true);
    condition.addTest(&a, ConditionTest::Equal, 1, 0);
    condition.addTest(&client, ConditionTest::Equal, 0, 0);
    condition.addListener(&meta);
    // A = 1 makes both tests pass and enables the meta parameter. Its retrigger moves the client
    // from 0 to 5, the second test then fails, and the condition has to end up false and disable
    // the meta parameter again.
    a.setValue(0, 1, true);
    EXPECT_EQ(client.getValue(0), 5);
    EXPECT_FALSE(condition.getInstance(0)->getLastResult());
    EXPECT_FALSE(meta.isEnabled(0));
}

} // namespace
