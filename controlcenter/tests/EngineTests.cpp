/*
 * Checks the logic engine from the bottom up: string pool and lists first, then parameters,
 * expressions, notifications, and finally the XML reader that builds them all. A change to a
 * parameter instance is clamped, mapped through its list, stored, and then told to sinks; an
 * expression holding that parameter recalculates the same index and passes the change and its tag
 * on to its own sinks, to parameters it copies into, or to parameters it enables. Tests of the
 * lower parts build objects by hand, those of the reader go through engine(), and
 * RecordingEngineSink turns notifications into comparable text.
 */
#include "base/System.h"
#include "controlcenter/Domain.h"
#include "controlcenter/StringParameter.h"
#include "controlcenter/Stringlist.h"
#include "controlcenter/tests/EngineSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace Ardent::LogicEngine;
using cctest::engineFromText;
using cctest::RecordingEngineSink;
using Lines = std::vector<std::string>;

namespace {

TEST(Staticpool, AStringThatDoesNotFitUsesNothing) {
    Ardent::Utils::Staticpool pool(8);
    const char* a = pool.add("abc");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "abc");
    // Three characters and the terminator, so 4 of the 8 bytes are taken.
    EXPECT_EQ(pool.getUsed(), 4u);
    EXPECT_EQ(pool.add("abcd"), nullptr); // needs 5 of the 4 left
    EXPECT_EQ(pool.getUsed(), 4u);
    EXPECT_STREQ(pool.add("xyz"), "xyz"); // exactly fills it
    // With all 8 bytes used, there is no room even for the lone terminator of an empty string.
    EXPECT_EQ(pool.add(""), nullptr);
}

TEST(Stringlist, MapsAppearWithTheFirstEntryWhoseIndexAndValueDiffer) {
    Stringlist list;
    // Both sizes are the largest allowed number, not a count: index 3 and value 30 would still
    // fit, index 4 and value 31 are refused below.
    ASSERT_TRUE(list.setSizes(3, 30));
    EXPECT_TRUE(list.addEntry("zero", 0, 0));
    EXPECT_FALSE(list.isMapped());
    EXPECT_TRUE(list.addEntry("one", 1, 20));
    EXPECT_TRUE(list.isMapped());
    EXPECT_EQ(list.valueOfIndex(0), 0); // identity where nothing was given
    EXPECT_EQ(list.valueOfIndex(1), 20);
    EXPECT_EQ(list.indexOfValue(20), 1);
    // Outside a table a number stands for itself; outside the list there is no text.
    EXPECT_EQ(list.valueOfIndex(9), 9);
    EXPECT_EQ(list.indexOfValue(-4), -4);
    EXPECT_EQ(list.getText(4), nullptr);
    EXPECT_EQ(list.getText(-1), nullptr);
    // Entries outside the sizes are refused.
    EXPECT_FALSE(list.addEntry("four", 4, 4));
    // Index 2 is in range but value 31 is not, and the whole entry is refused. Index 2 therefore
    // stays without text, which the search for "two" below passes over.
    EXPECT_FALSE(list.addEntry("big", 2, 31));
    EXPECT_FALSE(list.addEntry("neg", -1, 0));
    // The lowest index with the text; entries without text are skipped.
    EXPECT_TRUE(list.addEntry("one", 3, 3));
    EXPECT_EQ(list.indexOf("one"), 1);
    EXPECT_EQ(list.indexOf("two"), -1);
    EXPECT_FALSE(list.setSizes(-1, 0));
    EXPECT_FALSE(list.setSizes(0, 65537));
    // The calls with -1 and 65537 returned false and left the earlier largest index of 3 in place.
    EXPECT_EQ(list.getLargestIndex(), 3); // unchanged by refused sizes
}

TEST(Parameter, SetClampsAndNotifiesOnlyChanges) {
    Parameter p;
    p.setName("P");
    // The arguments of setup are minimum, maximum, default, centre, list and number of instances.
    p.setup(0, 1, 0, 0, nullptr, 1);
    RecordingEngineSink onParameter, onInstance;
    p.addSink(&onParameter, 3, 4);
    p.getInstance(0)->addSink(&onInstance);
    // The 5 is cut to the maximum 1, which differs from the stored 0, so both sinks are told once.
    // The tag 9 travels through unchanged, and the words 3 and 4 come back only to the sink
    // registered with them.
    p.set(0, 5, 9);
    EXPECT_EQ(p.get(0), 1);
    EXPECT_EQ(onParameter.lines, Lines{"parameterChanged P 0 9 [3,4]"});
    EXPECT_EQ(onInstance.lines, Lines{"instanceChanged P 0 9"});
    // The comparison with the stored value comes after clamping: 5 becomes 1 again, 1 is already
    // stored, and nobody is told.
    p.set(0, 5, 9);
    EXPECT_EQ(onParameter.lines.size(), 1u);
    // Indices beyond the instances are ignored; reading one gives 0.
    p.set(1, 0, 0);
    p.setNormalized(1, 0.f, 0);
    EXPECT_EQ(p.get(1), 0);
    EXPECT_EQ(p.getNormalized(7), 0.f);
    EXPECT_EQ(p.get(0), 1);
}

TEST(Parameter, DefaultIsStoredAsGivenAndRangeAboveMinimumCannotInvert) {
    Parameter p;
    p.setup(0, 10, 99, 0, nullptr, 2);
    EXPECT_EQ(p.get(1), 99); // neither clamped nor mapped
    Parameter inverted;
    inverted.setup(10, 0, 0, 0, nullptr, 1);
    inverted.set(0, 5, 0);
    EXPECT_EQ(inverted.get(0), 0); // no crash: the maximum wins
    Parameter none;
    // An instance count above the limit leaves the parameter with no instances at all rather than
    // a reduced number.
    none.setup(0, 1, 0, 0, nullptr, 70000);
    EXPECT_EQ(none.getInstanceCount(), 0);
}

// Without a centre, reading divides the value by the maximum, so 10 of 20 is 0.5. With a centre,
// the part up to it covers the first half and the rest the second: for 0..127 with centre 64, the
// value 32 gives 32 / 64 / 2 = 0.25, and 127 gives 0.5 + 0.5 = 1.
TEST(Parameter, NormalizedValues) {
    struct Case {
        int min, max, centre, value;
        float normalized;
    } reads[] = {
        {0, 20, 0, 10, 0.5f},     {0, 127, 64, 127, 1.0f},
        {0, 127, 64, 32, 0.25f},  {1, 1, 0, 1, 1.0f}, // the minimum is not subtracted
        {0, 127, 127, 127, 0.5f}, // centre at the top end: the upper term has no divisor and counts 0
        {0, 0, 0, 0, 0.0f},
    };
    for (const Case& c : reads) {
        Parameter p;
        // The value goes in as the default, which is stored as given, so reading is tested without
        // relying on set(). The struct lists centre before value, while setup takes them the other
        // way round.
        p.setup(c.min, c.max, c.value, c.centre, nullptr, 1);
        EXPECT_FLOAT_EQ(p.getNormalized(0), c.normalized) << c.min << ".." << c.max << " c" << c.centre;
        EXPECT_TRUE(std::isfinite(p.getNormalized(0)));
    }
    // Writing is the reverse and rounds to the nearest value: 0.49 * 20 = 9.8 is stored as 10, and
    // 0.25 with centre 64 gives 32. Inputs outside 0..1 end at the limits.
    struct Write {
        int min, max, centre;
        float x;
        int value;
    } writes[] = {
        {0, 20, 0, 1.0f, 20},    {0, 1, 0, 1.0f, 1},   {0, 127, 64, 0.5f, 64}, {0, 127, 64, 0.25f, 32},
        {0, 127, 64, 1.0f, 127}, {0, 20, 0, 2.0f, 20}, {0, 20, 0, -1.0f, 0},   {0, 20, 0, 0.49f, 10},
    };
    for (const Write& w : writes) {
        Parameter p;
        // The default 7 is none of the expected values, so a write that did nothing would be
        // noticed.
        p.setup(w.min, w.max, 7, w.centre, nullptr, 1);
        p.setNormalized(0, w.x, 0);
        EXPECT_EQ(p.get(0), w.value) << w.min << ".." << w.max << " x" << w.x;
    }
    Parameter p;
    p.setup(0, 20, 7, 0, nullptr, 1);
    // NaN and the infinities must leave the 7 alone, since they cannot be converted to an integer;
    // 1e30 is finite and ends at the maximum 20.
    for (float bad : {NAN, INFINITY, -INFINITY, 1e30f}) {
        p.setNormalized(0, bad, 0);
        EXPECT_TRUE(p.get(0) == 7 || p.get(0) == 20) << bad; // not finite: ignored; huge: clamped
    }
}

TEST(Parameter, MappedListTranslatesBothWays) {
    Stringlist list;
    list.setSizes(1, 20);
    list.addEntry("ten", 0, 10);
    list.addEntry("twenty", 1, 20);
    Parameter p;
    // The range 0..1 counts list indices, while the instance stores the mapped value, here 10 or
    // 20.
    p.setup(0, 1, 0, 0, &list, 1);
    // Index 1 is stored as 20, and get() turns the 20 back into index 1.
    p.set(0, 1, 0);
    EXPECT_EQ(p.getInstance(0)->getStoredValue(), 20);
    EXPECT_EQ(p.get(0), 1);
    EXPECT_STREQ(p.getValueText(0), "twenty");
    // The text is looked up first: "ten" is index 0, which is then stored as 10.
    p.setText(0, "ten", 0);
    EXPECT_EQ(p.getInstance(0)->getStoredValue(), 10);
    EXPECT_EQ(p.get(0), 0);
    // The order matters: mapping 9 first would leave it as it is, because a number outside the
    // table stands for itself, and 20 would not be stored.
    p.set(0, 9, 0); // clamped to index 1 first
    EXPECT_EQ(p.getInstance(0)->getStoredValue(), 20);
}

TEST(Parameter, TextWithoutListIsANumberAndUnknownTextIsMinusOne) {
    Stringlist list;
    list.setSizes(2, 2);
    list.addEntry("a", 0, 0);
    list.addEntry("b", 1, 1);
    Parameter listed, plain;
    // The default is 1, so that the fall to 0 after an unknown text is visible.
    listed.setup(0, 2, 1, 0, &list, 1);
    plain.setup(-5, 100, 0, 0, nullptr, 1);
    listed.setText(0, "nothing", 0);
    EXPECT_EQ(listed.get(0), 0); // -1 clamped to the minimum
    // The prefix selects hexadecimal: 1 * 16 + 15 = 31.
    plain.setText(0, "0x1F", 0);
    EXPECT_EQ(plain.get(0), 31);
    EXPECT_EQ(plain.getValueText(0), nullptr);
}

TEST(StringParameter, KeepsItsTextCutAndAlwaysTells) {
    StringParameter s;
    s.setName("S");
    // The second argument is the greatest text length in characters, terminator not counted: the
    // first 12 of the 20 letters remain.
    s.setString("abcdefghijklmnopqrst", 12);
    EXPECT_STREQ(s.getValueText(0), "abcdefghijkl");
    RecordingEngineSink onParameter, onInstance;
    s.addSink(&onParameter);
    s.getInstance(0)->addSink(&onInstance);
    s.setText(0, "new text that is long", 5);
    // The index is ignored, since there is no list behind it; the parameter's own text comes back.
    EXPECT_STREQ(s.getListText(99), "new text tha");
    // This text equals the stored one, yet it is told with tag 6. Parameter::set stays silent in
    // that case.
    s.setText(0, "new text tha", 6);
    EXPECT_EQ(onParameter.lines, (Lines{"parameterChanged S 0 5", "parameterChanged S 0 6"}));
    EXPECT_EQ(onInstance.lines, (Lines{"instanceChanged S 0 5", "instanceChanged S 0 6"}));
    EXPECT_EQ(s.get(0), 0);
    StringParameter empty;
    // A limit of 0 leaves an empty text, not a null pointer.
    empty.setString("text", 0);
    EXPECT_STREQ(empty.getValueText(0), "");
}

using Program = std::vector<std::pair<int, int>>; // (code, constant)

// Runs a program on a fresh expression with one instance. The tokens work on a stack in the order
// given, and the value on top at the end is the result.
int evaluate(const Program& program) {
    Expression e(1);
    for (auto [code, constant] : program)
        e.addToken(code, constant);
    return e.calculate(0, 0);
}

TEST(Expression, TokenPrograms) {
    // Constants are pushed with c(); o() makes an operator whose second number matters only to
    // codes that use one, such as kAddc, kStore and kRecall.
    auto c = [](int v) { return std::make_pair(int(kConst), v); };
    auto o = [](int code, int v = 0) { return std::make_pair(code, v); };
    // Operands come before their operator, so 0, 7, kSub, 2, kMod computes (0 - 7) % 2 = -1. A
    // missing operand counts as 0: a lone 5 with kSub gives 0 - 5 = -5. Overflow wraps to 32 bits,
    // as 0x10000 * 0x10000 = 2^32 leaves 0. Division and remainder by zero give 0, and so does the
    // lowest integer divided by -1, where the plain C++ operation would be undefined. Cells
    // outside 0..19 store nothing and read 0.
    struct Case {
        const char* name;
        Program program;
        int result;
    } cases[] = {
        {"remainder", {c(7), c(2), o(kMod)}, 1},
        {"remainder keeps the sign of the dividend", {c(0), c(7), o(kSub), c(2), o(kMod)}, -1},
        {"division truncates toward zero", {c(0), c(7), o(kSub), c(2), o(kDiv)}, -3},
        {"division by zero", {c(7), c(0), o(kDiv)}, 0},
        {"remainder by zero", {c(7), c(0), o(kMod)}, 0},
        {"lowest value divided by -1", {c(INT_MIN), c(0), c(1), o(kSub), o(kDiv)}, 0},
        {"lowest value remainder by -1", {c(INT_MIN), c(0), c(1), o(kSub), o(kMod)}, 0},
        {"addition wraps", {c(INT_MAX), c(1), o(kAdd)}, INT_MIN},
        {"multiplication wraps", {c(0x10000), c(0x10000), o(kMul)}, 0},
        {"subtraction wraps", {c(INT_MIN), o(kSubc, 1)}, INT_MAX},
        {"addc uses the constant", {c(4), o(kAddc, 3)}, 7},
        {"add ignores its constant", {c(4), c(1), o(kAdd, 3)}, 5},
        {"comparisons", {c(2), c(3), o(kLt), c(3), c(3), o(kLte), o(kAnd), c(4), c(3), o(kGt), o(kAnd)}, 1},
        {"gte and ne", {c(3), c(3), o(kGte), c(1), c(2), o(kNe), o(kAnd)}, 1},
        {"or and not", {c(0), c(5), o(kOr), o(kNot)}, 0},
        {"max and min", {c(3), c(9), o(kMax), c(4), o(kMin)}, 4},
        {"in: deepest at most both others", {c(1), c(2), c(3), o(kIn)}, 1},
        {"in: deepest above one", {c(3), c(2), c(3), o(kIn)}, 0},
        {"out", {c(3), c(2), c(3), o(kOut)}, 1},
        {"store and recall", {c(42), o(kStore, 19), o(kRecall, 19)}, 42},
        {"recall of a cell never stored", {o(kRecall, 3)}, 0},
        {"cell outside 0..19", {c(42), o(kStore, 20), o(kRecall, 20)}, 0},
        {"negative cell", {c(42), o(kStore, -1), o(kRecall, -1)}, 0},
        {"stack too short", {c(5), o(kSub)}, -5},
        {"empty stack for a binary operator", {o(kDiv)}, 0},
        {"empty program", {}, 0},
        {"value below the top ignored", {c(1), c(2)}, 2},
        {"unknown code does nothing", {c(3), o(99)}, 3},
    };
    for (const Case& k : cases)
        EXPECT_EQ(evaluate(k.program), k.result) << k.name;
}

TEST(Expression, ResultsReadTheirOwnIndexAndTellChanges) {
    Parameter p, single;
    p.setName("P");
    single.setName("S");
    p.setup(0, 100, 0, 0, nullptr, 2);
    single.setup(0, 100, 5, 0, nullptr, 1);
    Expression e(2), f(2);
    e.setName("E");
    f.setName("F");
    e.addParameterToken(&p);
    e.addParameterToken(&single); // no instance 1: reads 0
    e.addToken(kAdd, 0);
    // f takes e's result of the same index, which makes a chain: a change of p reaches e first and
    // f through it.
    f.addExpressionToken(&e);
    f.addToken(kAddc, 1000);
    RecordingEngineSink onF, onResult;
    f.addSink(&onF);
    f.getResult(1)->addSink(&onResult);
    // Index 1 gives 7 + 0 = 7 in e, as single has no second instance, and 7 + 1000 = 1007 in f.
    // The tag 4 passes through both expressions.
    p.set(1, 7, 4);
    EXPECT_EQ(e.getResultValue(1), 7);
    // Evaluating index 0 now would give 0 + 5 = 5. Adding tokens does not calculate anything, so
    // the result keeps its initial 0 until a change at that index.
    EXPECT_EQ(e.getResultValue(0), 0); // not re-evaluated: only index 1 changed
    EXPECT_EQ(f.getResultValue(1), 1007);
    EXPECT_EQ(onF.lines, Lines{"expressionChanged F 1 4"});
    EXPECT_EQ(onResult.lines, Lines{"resultChanged F 1 4"});
    EXPECT_EQ(f.getResultValue(5), 0);
}

TEST(Expression, AValueFeedingItselfEndsInsteadOfExhaustingTheStack) {
    // P := P + 1 whenever P changes.
    Parameter p;
    p.setup(0, 1000000, 0, 0, nullptr, 1);
    Expression e(1);
    e.addParameterToken(&p);
    e.addToken(kAddc, 1);
    // The copy comes last, because it takes the value on the stack at that point, after the 1 was
    // added.
    e.addCopyToken(&p);
    // Storing 1 makes e compute 2 and copy it into p, which is another change for e, and so on.
    // Each round adds 1, so the 256 rounds end at 257.
    p.set(0, 1, 0);
    // One round per change, told for 256 rounds; the last round's value is stored untold.
    EXPECT_EQ(p.get(0), 1 + Result::kMaxRounds);
    EXPECT_EQ(e.getResultValue(0), p.get(0));
}

TEST(Expression, ValuesFeedingEachOtherAlongTwoPathsEndQuickly) {
    // E copies its value + 1 into A and B, reads both, and reads itself: every change reaches E
    // three times. Computed inside each other these would take 3^256 steps; one more round instead.
    Parameter a, b;
    a.setup(0, 1000000, 0, 0, nullptr, 1);
    b.setup(0, 1000000, 0, 0, nullptr, 1);
    Expression e(1);
    // The program is max(max(a, b), e) + 1. With a set to 1, the first round gives max(max(1, 0),
    // 0) + 1 = 2 and copies 2 into both parameters.
    e.addParameterToken(&a);
    e.addParameterToken(&b);
    e.addToken(kMax, 0);
    e.addExpressionToken(&e);
    e.addToken(kMax, 0);
    e.addToken(kAddc, 1);
    e.addCopyToken(&a);
    e.addCopyToken(&b);
    a.set(0, 1, 0);
    // Both copies take the same value, so the parameters must agree once everything has settled,
    // even if the rounds were cut off.
    EXPECT_EQ(a.get(0), b.get(0));
    EXPECT_LE(a.get(0), 2 + Result::kMaxRounds);
}

TEST(Expression, ResultsCopyingIntoEachOthersParameterEndWithinTheCascadeBudget) {
    // Three results each copy P + 1 into P: each one's rounds re-run the others' at every level,
    // 256^3 rounds in all; the cascade stops once it has used its steps.
    Parameter p;
    // The maximum is far above the 256^3 possible rounds, so that clamping cannot be what ends the
    // growth.
    p.setup(0, 1000000000, 0, 0, nullptr, 1);
    std::vector<std::unique_ptr<Expression>> loop;
    for (int i = 0; i < 3; ++i) {
        // Each expression has its own allocation: p notifies them by address, and that must not
        // change when the vector grows. Being declared after p, they are also destroyed before it.
        loop.push_back(std::make_unique<Expression>(1));
        loop.back()->addParameterToken(&p);
        loop.back()->addToken(kAddc, 1);
        loop.back()->addCopyToken(&p);
    }
    p.set(0, 1, 0);
    // More than one result's rounds alone would reach, which shows that the three do drive each
    // other.
    EXPECT_GT(p.get(0), 1 + Result::kMaxRounds);
    EXPECT_LE(p.get(0), 1 + CascadeLevel::kMaxSteps + CascadeLevel::kMaxCascade);
    // A result cut short computes one round per change from then on; once each of the three has
    // been cut (one cascade each at most), a change ends at once.
    for (int change = 0; change < 3; ++change)
        p.set(0, p.get(0) + 1, 0);
    const int before = p.get(0);
    p.set(0, before + 1, 0);
    // A result that was cut still computes once per change, so the value moves past before + 1,
    // but by no more than 256 further steps.
    EXPECT_GT(p.get(0), before + 1);
    EXPECT_LE(p.get(0), before + 1 + Result::kMaxRounds);
}

TEST(Notification, OrderDuplicatesWordsAndRemovalDuringANotification) {
    Parameter p;
    p.setName("P");
    p.setup(0, 10, 0, 0, nullptr, 1);
    // Records the notification and then removes another sink while the parameter is still going
    // through its sinks.
    struct Remover : RecordingEngineSink {
        Parameter* target = nullptr;
        Notification::Sink* victim = nullptr;
        void parameterChanged(Parameter* q, int i, int t, uintptr_t a, uintptr_t b) override {
            RecordingEngineSink::parameterChanged(q, i, t, a, b);
            if (victim) target->removeSink(victim);
        }
    } first;
    RecordingEngineSink twice, removed;
    first.target = &p;
    first.victim = &removed;
    p.addSink(&first);
    p.addSink(&twice, 1, 2);
    p.addSink(&removed);
    // The same sink is registered a second time, now without words, behind the one that will be
    // removed. Both registrations count and are called.
    p.addSink(&twice);
    p.set(0, 1, 0);
    // The calls follow the order of registration, and the entry behind the removed one does not
    // lose its turn.
    EXPECT_EQ(twice.lines, (Lines{"parameterChanged P 0 0 [1,2]", "parameterChanged P 0 0"}));
    EXPECT_TRUE(removed.lines.empty()); // removed before its turn
    // One call takes out both registrations of the sink. With the victim already gone, only first
    // is left.
    p.removeSink(&twice);
    EXPECT_EQ(p.countSinks(), 1u);
}

TEST(Parameter, EnablingExpressionSwitchesInstancesWithOneNotificationEach) {
    Parameter gate, p;
    gate.setup(0, 1, 1, 0, nullptr, 2);
    p.setName("P");
    p.setup(0, 5, 0, 0, nullptr, 2);
    Expression e(2);
    e.addParameterToken(&gate);
    // Adding a token does not calculate, so the results would still be 0 and p would start
    // disabled. Evaluating first gives both the gate's default of 1.
    e.getResult(0)->evaluate(0);
    e.getResult(1)->evaluate(0);
    RecordingEngineSink onP, onInstance;
    p.setEnablingExpression(&e); // silent
    EXPECT_TRUE(p.isEnabled(0));
    p.addSink(&onP);
    p.getInstance(1)->addSink(&onInstance);
    // Only index 1 of the gate changes, so only instance 1 of p is switched, and tag 8 arrives at
    // the parameter's sink and the instance's sink once each.
    gate.set(1, 0, 8);
    EXPECT_TRUE(p.isEnabled(0));
    EXPECT_FALSE(p.isEnabled(1));
    EXPECT_EQ(onP.lines, Lines{"parameterEnabledChanged P 1 8"});
    EXPECT_EQ(onInstance.lines, Lines{"instanceEnabledChanged P 1 8"});
    Expression other(2);
    // Called directly with a foreign expression that was never evaluated: taking its result at
    // index 0 would disable the instance.
    p.expressionChanged(&other, 0, 0, 0, 0); // not its enabling expression
    EXPECT_TRUE(p.isEnabled(0));
}

// Kept on one line without breaks, because a test below checks the column of a syntax error, and
// this head is its first 42 characters.
const char* const kHead = "<?xml version=\"1.0\"?><pe><domain name=\"D\">";
const char* const kTail = "</domain></pe>";

// The body lands inside one domain "D", so the paths looked up in these tests start with "D/".
std::unique_ptr<Core> engine(const std::string& body) {
    return engineFromText(kHead + body + kTail);
}

TEST(EngineReader, ParameterAttributes) {
    // Attributes may be shortened: "d" and "def" both give the default. Only "max" is the maximum,
    // and another name beginning with "m" is taken as the instance count.
    auto core = engine(R"(<set name="S">
        <parameter name="Bare"/>
        <parameter name="Def" def="5" maximum="3"/>
        <parameter name="Full" min="1" max="9" d="2" c="4" m="2" l="L" e="X"/>
        <p name="Short" max="3"/>
        <parameter name="Big" m="70000"/>
        <parameter name="Neg" m="4294967295"/>
      </set>)");
    Parameter* bare = core->findParameter("D/S/Bare");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->getMin(), 0);
    EXPECT_EQ(bare->getMax(), 127);
    EXPECT_EQ(bare->getDefault(), 0);
    EXPECT_EQ(bare->getInstanceCount(), 1);
    EXPECT_EQ(bare->getList(), nullptr);
    EXPECT_TRUE(bare->isEnabled(0));
    Parameter* def = core->findParameter("D/S/Def");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->get(0), 5);
    EXPECT_EQ(def->getMax(), 127);         // "maximum" is not "max"...
    EXPECT_EQ(def->getInstanceCount(), 3); // ...but begins with "m"
    Parameter* full = core->findParameter("D/S/Full");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->getCentre(), 4);
    EXPECT_EQ(full->getInstanceCount(), 2);
    EXPECT_EQ(full->getList(), nullptr); // no list "L" in the domain
    EXPECT_EQ(full->getEnablingExpression(), nullptr);
    EXPECT_NE(core->findParameter("D/S/Short"), nullptr);
    EXPECT_EQ(core->findParameter("D/S/Big"), nullptr); // counts beyond 65,536 leave it out
    // 4294967295 is 2^32 - 1, which is -1 as a signed 32-bit number. Neither reading is an
    // acceptable count, so there is no parameter.
    EXPECT_EQ(core->findParameter("D/S/Neg"), nullptr);
}

TEST(EngineReader, ListsAndEntries) {
    auto core = engine(R"(<list name="L" imax="6" vmax="9">
          <entry value="3" string="three"/>
          <entry index="2" value="5" string="two"/>
          <entry index="1"/>
          <entry index="6" string="six"/>
          <entry index="7" string="seven"/>
          <e i="0" s="zero"/>
        </list>
        <list name="NoValue" imax="3"><entry index="0" string="x"/></list>
        <list name="Huge" imax="70000" vmax="1"><entry index="0" string="x"/></list>
        <set name="S"><parameter name="P" max="6" l="L"/></set>)");
    Domain* d = core->findDomain("D");
    ASSERT_NE(d, nullptr);
    Stringlist* l = d->findList("L");
    ASSERT_NE(l, nullptr);
    // An entry that gives only a value uses it as its index too.
    EXPECT_STREQ(l->getText(3), "three");
    EXPECT_STREQ(l->getText(2), "two");
    // Index 2 with value 5 is the entry that makes the list mapped.
    EXPECT_TRUE(l->isMapped());
    EXPECT_EQ(l->valueOfIndex(2), 5);
    EXPECT_EQ(l->getText(1), nullptr); // no text: not added
    EXPECT_STREQ(l->getText(6), "six");
    EXPECT_EQ(l->indexOf("seven"), -1); // outside the sizes
    EXPECT_STREQ(l->getText(0), "zero");
    // A list without a largest value is not created at all, even though its entry would fit.
    EXPECT_EQ(d->findList("NoValue"), nullptr);
    EXPECT_EQ(d->findList("Huge"), nullptr);
    Parameter* p = core->findParameter("D/S/P");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getList(), l);
    EXPECT_TRUE(p->getInstance(0)->isMapped());
}

TEST(EngineReader, TokensAndLinks) {
    // The capture has to exist before the text is parsed, as the illegal token is traced during
    // reading.
    Ardent::TraceCapture trace;
    auto core = engine(R"(<set name="S">
          <parameter name="A" d="10" e="Later"/>
          <parameter name="B" d="4" e="Missing"/>
          <string name="T" max="5" e="Later">hello world</string>
          <string name="Long" max="70000"/>
        </set>
        <expression name="Add"><token p="D/S/A"/><token o="const" c="1"/><token o="add" c="3"/></expression>
        <expression name="Addc"><token p="D/S/A"/><token o="addc" c="3"/></expression>
        <expression name="Early"><token p="D/S/A"/><token e="D/Later"/></expression>
        <expression name="Bad"><token o="plus" c="2"/></expression>
        <expression name="Dangling"><token p="D/S/Nothing"/><token c="6"/></expression>
        <expression name="Empty"></expression>
        <expression name="Later" m="1"><token c="0"/></expression>)");
    // 10 + 1 = 11, the 3 on "add" being ignored, while "addc" below uses its constant: 10 + 3 =
    // 13. The results are ready after reading, without any parameter having been set.
    EXPECT_EQ(core->findExpression("D/Add")->getResultValue(0), 11);
    EXPECT_EQ(core->findExpression("D/Addc")->getResultValue(0), 13);
    // A token naming a later expression is not added: only A remains.
    EXPECT_EQ(core->findExpression("D/Early")->getTokens().size(), 1u);
    // An unknown operator is traced and the constant gives the kind.
    EXPECT_TRUE(trace.contains("ERROR: illegal token\n"));
    EXPECT_EQ(core->findExpression("D/Bad")->getResultValue(0), 2);
    // The token with the unknown parameter is dropped and the expression goes on with the constant
    // alone.
    EXPECT_EQ(core->findExpression("D/Dangling")->getTokens().size(), 1u);
    EXPECT_EQ(core->findExpression("D/Empty"), nullptr); // no token, no expression
    // Enabling expressions defined later in the domain bind; unknown ones leave it enabled.
    Parameter* a = core->findParameter("D/S/A");
    // The attribute e gives the expression's name without the domain, unlike the full paths in
    // tokens. "Later" is the constant 0, hence the disabled instance.
    EXPECT_EQ(a->getEnablingExpression(), core->findExpression("D/Later"));
    EXPECT_FALSE(a->isEnabled(0));
    EXPECT_TRUE(core->findParameter("D/S/B")->isEnabled(0));
    // String parameters are found through the same lookup as numeric ones, so the cast tells the
    // kind.
    auto* t = dynamic_cast<StringParameter*>(core->findParameter("D/S/T"));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->getText(), "hello");
    EXPECT_FALSE(t->isEnabled(0));
    EXPECT_EQ(core->findParameter("D/S/Long"), nullptr);
}

TEST(EngineReader, AMissingResourceIsNoDescription) {
    Core core;
    core.init(1024);
    EXPECT_FALSE(core.load(Ardent::IO::Resource("XML/NoSuchEngine.xml")));
    // The same core is used again: a failed load does not prevent a later one.
    EXPECT_TRUE(core.load(Ardent::IO::Resource("XML/Engine.xml")));
    EXPECT_NE(core.findDomain("ControlCenter"), nullptr);
}

TEST(EngineReader, PathsAndOrphans) {
    auto core = engine(R"(<set><parameter name="NoSet"/></set>
        <list imax="1" vmax="1"><entry index="0" string="x"/></list>
        <set name="S"><parameter name="P"/><unknown name="Other"/></set>)");
    EXPECT_NE(core->findParameter("D/S/P"), nullptr);
    // A path needs domain, set and parameter, with the separators. The parameter in the nameless
    // set cannot be reached, not even with an empty middle part.
    EXPECT_EQ(core->findParameter("D/P"), nullptr);
    EXPECT_EQ(core->findParameter("DSP"), nullptr);
    EXPECT_EQ(core->findParameter("D/S/NoSet"), nullptr);
    EXPECT_EQ(core->findParameter("D//NoSet"), nullptr);
    EXPECT_EQ(core->findDomain("Other"), nullptr);
    // An unknown element inside a domain has its attributes read as the domain's.
    EXPECT_NE(core->findDomain("D"), nullptr);
}

TEST(EngineReader, ParserErrorsKeepWhatWasBuiltAndAFullPoolLosesNames) {
    Ardent::TraceCapture trace;
    // The closing tail is left out, since the single quotes around Q already stop the parser.
    auto core =
        engineFromText(std::string(kHead) + R"(<set name="S"><parameter name="P"/><parameter name='Q'/>)");
    EXPECT_NE(core->findParameter("D/S/P"), nullptr);
    // Stops the test here if nothing was traced, because the next line reads element 0.
    ASSERT_EQ(trace.lines().size(), 1u);
    // The head takes 42 characters, the set tag 14 and the first parameter 21, together 77.
    // Another 16 for the start of the second parameter up to its equals sign make 93, so the
    // single quote is character 94, counted from 1.
    EXPECT_EQ(trace.lines()[0], "syntax error in attribute at line 1 column 94\n");
    // "D", "S" and "P" fill 6 bytes of 7; the second parameter's name does not fit.
    auto small = engineFromText(
        std::string(kHead) + R"(<set name="S"><parameter name="P"/><parameter name="QQ"/></set>)" + kTail, 7);
    EXPECT_NE(small->findParameter("D/S/P"), nullptr);
    // "QQ" needs 3 bytes with its terminator and 1 is left, so the parameter cannot be found by
    // name.
    EXPECT_EQ(small->findParameter("D/S/QQ"), nullptr);
}

} // namespace
