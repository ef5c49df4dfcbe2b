// A parameter that stands for one section of a patch and lists the parameters in it, so that a
// section lock can copy the section as a whole.
#pragma once

#include "model/Parameter.h"
#include "model/ParameterInstance.h"

#include <vector>

class CSectionParameterInstance : public CParameterInstance {
public:
    ~CSectionParameterInstance() override = default;

    void addMember(CParameterInstance* member) {
        if (member) members.push_back(member);
    }
    const std::vector<CParameterInstance*>& getMembers() const { return members; }

private:
    std::vector<CParameterInstance*> members;
};

class CSectionParameter : public CParameter {
public:
    ~CSectionParameter() override = default;

    InstanceBlock createInstances(size_t count) override {
        return InstanceBlock::make<CSectionParameterInstance>(count);
    }
    // Per part: instance i takes the member's instance for part i; global: the member's part 0.
    void addMember(CParameter* member);
};
