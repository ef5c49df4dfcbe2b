/*
 * Evaluates tests on parameter values separately for each part and casts the results. A parameter
 * change enters at CCondition::parameterValueChanged, which updates that part's instance; the
 * instance casts to its listeners, and the condition, being one of them, casts the result on with
 * the part number. The send flag travels beside the calls in fields, so it is set before each
 * cast. Call init before addTest, as init clears the part tests.
 */
#include "model/Condition.h"

#include "model/Parameter.h"
#include "model/ParameterInstance.h"

#include <memory>
#include <new>

void CConditionInstance::addTest(int type, CParameterInstance* instance, int min, int max) {
    if (!instance) return;
    if (!tests) tests = std::make_unique<std::vector<ConditionTest>>();
    tests->push_back(ConditionTest{type, instance, min, max});
}

namespace {

// Both bounds belong to the inside: with 3 to 5, Inside holds for 5 and Outside first holds at 2
// and 6. Equal and unknown types compare with min and ignore max.
bool holds(int type, int v, int min, int max) {
    switch (type) {
    case ConditionTest::Inside:
        return v >= min && v <= max;
    case ConditionTest::Outside:
        return v < min || v > max;
    default:
        return v == min;
    }
}

} // namespace

bool CConditionInstance::evaluate() const {
    // OR over (holds XOR isAnd), then XOR isAnd: "any" without isAnd, "all" with it.
    bool any = false;
    if (tests)
        for (const ConditionTest& t : *tests)
            any = any || (holds(t.type, t.instance->getValue(), t.min, t.max) != isAnd);
    if (partTests)
        for (const ConditionPartTest& t : *partTests)
            // A parameter without an instance for this part makes no test in it.
            if (const CParameterInstance* instance = t.parameter->getInstance(part))
                any = any || (holds(t.type, instance->getValue(), t.min, t.max) != isAnd);
    // With isAnd, one failing test makes any true, and true != true gives false. With no tests any
    // stays false, so the result is true with isAnd and false without, before inversion.
    return (any != isAnd) != inverted;
}

bool CConditionInstance::update() {
    // A listener's cast can lead back here. It gets the result being cast, already stored in
    // lastResult, and the running loop evaluates again afterwards.
    if (updating) {
        updateAsked = true;
        return lastResult;
    }
    updating = true;
    for (int round = 0; round < kMaxRounds; ++round) {
        updateAsked = false;
        bool r = evaluate();
        if (firstPending || r != lastResult) {
            firstPending = false;
            lastResult = r;
            cast([&](CNotificationListener* l) { l->conditionInstanceChanged(this, r); });
        }
        if (!updateAsked) break;
    }
    updating = false;
    return lastResult;
}

bool CConditionInstance::settle() {
    // A settle asked for while this instance casts changes nothing: the running update decides.
    if (updating) return lastResult;
    const bool pending = firstPending;
    const bool send = sendFlag;
    sendFlag = false;
    // Forces a cast even when the result equals lastResult; the old value is put back below so a
    // pending first update still notifies.
    firstPending = true;
    const bool result = update();
    firstPending = pending;
    sendFlag = send;
    return result;
}

CCondition::~CCondition() = default;

void CCondition::DestroyInstances::operator()(CConditionInstance* first) const {
    std::destroy_n(first, kParts);
    ::operator delete(first);
}

// A second call destroys the earlier instances, so pointers taken from getInstance before it no
// longer hold.
void CCondition::init(const std::string& conditionName, bool inverted, bool isAnd) {
    name = conditionName;
    storage.reset();
    partTests.clear();
    auto* first = static_cast<CConditionInstance*>(::operator new(sizeof(CConditionInstance) * kParts));
    for (int part = 0; part < kParts; ++part) {
        CConditionInstance* instance = new (first + part) CConditionInstance(part, inverted, isAnd);
        instance->addListener(this);
        // All parts read this one vector, so a test added later reaches every instance at once.
        instance->setPartTests(&partTests);
    }
    // Handed over only when complete, because the deleter destroys all sixteen entries.
    storage.reset(first);
}

CConditionInstance* CCondition::getInstance(int part) const {
    if (part < 0 || part >= kParts || !storage) return nullptr;
    return storage.get() + part;
}

void CCondition::addTest(CParameter* parameter, int type, int min, int max) {
    if (!parameter) return;
    // Before init there are no instances to test in.
    if (storage) partTests.push_back(ConditionPartTest{type, parameter, min, max});
    parameter->addListener(this);
}

void CCondition::settle() {
    // Each instance's cast overwrites the condition's flag through conditionInstanceChanged, hence
    // the copy.
    const bool send = sendFlag;
    if (storage)
        for (int part = 0; part < kParts; ++part)
            storage.get()[part].settle();
    sendFlag = send;
}

void CCondition::parameterValueChanged(CNotificationCaster* caster, int part) {
    CConditionInstance* instance = getInstance(part);
    if (!instance) return;
    auto* parameter = dynamic_cast<CParameter*>(caster);
    // A caster that is not a CParameter has no flag to pass on and counts as sending.
    sendFlag = parameter ? parameter->getSendFlag() : true;
    instance->setSendFlag(sendFlag);
    instance->update();
}

void CCondition::conditionInstanceChanged(CConditionInstance* instance, bool state) {
    if (!instance) return;
    sendFlag = instance->getSendFlag();
    cast([&](CNotificationListener* l) { l->conditionChanged(this, instance->getPart(), state); });
}
