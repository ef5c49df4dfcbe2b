// A parameter that shows the result of its condition: 1 while the condition holds, else 0.
#pragma once

#include "model/Parameter.h"
#include "model/ParameterInstance.h"

class CConditionParameterInstance : public CParameterInstance {
public:
    ~CConditionParameterInstance() override = default;

    void conditionInstanceChanged(CConditionInstance* instance, bool state) override;
    // The condition's result arrives as the enabled state; the instance itself stays enabled.
    void setEnabled(bool enabled) override;
    // Only the condition decides the value: a requested position re-sends the current one.
    void setPosition(int position, bool send) override;
};

class CConditionParameter : public CParameter {
public:
    ~CConditionParameter() override = default;

    InstanceBlock createInstances(size_t count) override {
        return InstanceBlock::make<CConditionParameterInstance>(count);
    }
};
