// Named booleans over parameter values, one instance per part, that enable or disable parameters.
#pragma once

#include "model/NotificationCaster.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CParameterInstance;
class CParameter;

struct ConditionTest {
    enum Type { Equal = 0, Inside = 1, Outside = 2 };
    int type;
    CParameterInstance* instance;
    int min;
    int max;
};

// A test a condition makes in every part: each part tests its own instance of the parameter.
struct ConditionPartTest {
    int type;
    CParameter* parameter;
    int min;
    int max;
};

class CConditionInstance : public CNotificationCaster {
public:
    CConditionInstance(int part, bool inverted, bool isAnd)
        : part(static_cast<int8_t>(part)), inverted(inverted), isAnd(isAnd) {}
    ~CConditionInstance() override = default;

    void addTest(int type, CParameterInstance* instance, int min, int max);
    // The tests its condition makes in every part, held by the condition: sixteen parts would
    // otherwise hold sixteen copies of them. Tested after the instance's own ones.
    void setPartTests(const std::vector<ConditionPartTest>* shared) { partTests = shared; }
    // The current result, without notifying.
    bool evaluate() const;
    // Evaluates and casts conditionInstanceChanged on the first update and on every change.
    // An update asked for while this one casts runs after it, as a further round.
    bool update();
    // Start-up: evaluates and casts the result once without sending, whatever the last result, so
    // that what the instance controls follows it from the first moment. The first-update rule
    // stays: the next update still notifies. Returns the result.
    bool settle();

    int getPart() const { return part; }
    bool getSendFlag() const { return sendFlag; }
    void setSendFlag(bool flag) { sendFlag = flag; }
    bool getLastResult() const { return lastResult; }

private:
    // A condition that changes what it tests (through a reflector or a meta parameter) has no
    // stable result; it stops after this many rounds instead of recursing without end.
    static constexpr int kMaxRounds = 8;

    // A model holds some six thousand instances: most have no tests of their own, and the fields
    // are packed.
    std::unique_ptr<std::vector<ConditionTest>> tests;
    const std::vector<ConditionPartTest>* partTests = nullptr;
    int8_t part; // 0..15
    bool firstPending = true;
    bool lastResult = false;
    bool inverted;
    bool isAnd;
    bool sendFlag = true;
    bool updating = false;
    bool updateAsked = false;
};

static_assert(sizeof(CConditionInstance) <= 48, "a condition instance's fields stay packed");

class CCondition : public CNotificationCaster {
public:
    static constexpr int kParts = 16;

    CCondition() = default;
    ~CCondition() override;
    CCondition(const CCondition&) = delete;
    CCondition& operator=(const CCondition&) = delete;

    void conditionInstanceChanged(CConditionInstance* instance, bool state) override;
    void parameterValueChanged(CNotificationCaster* parameter, int part) override;

    void init(const std::string& name, bool inverted, bool isAnd);
    void addTest(CParameter* parameter, int type, int min, int max);
    // Settles the instance of every part (CConditionInstance::settle).
    void settle();
    const std::string& getName() const { return name; }
    // Null for a part outside 0..15 or before init.
    CConditionInstance* getInstance(int part) const;
    bool getSendFlag() const { return sendFlag; }

private:
    struct DestroyInstances {
        void operator()(CConditionInstance* first) const;
    };
    // The sixteen instances in one block, made together by init; part p is entry p.
    std::unique_ptr<CConditionInstance, DestroyInstances> storage;
    std::vector<ConditionPartTest> partTests;
    std::string name;
    bool sendFlag = true;
};
