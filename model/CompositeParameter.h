// A text made of the positions of child parameters, one character per child (the "Name" of a
// patch is ten such characters).
#pragma once

#include "model/Parameter.h"
#include "model/ParameterInstance.h"

#include <string>
#include <vector>

class CCompositeParameterInstance : public CParameterInstance {
public:
    ~CCompositeParameterInstance() override = default;

    void instanceValueChanged(CParameterInstance* source) override;
    void setValueFromText(const std::string& text, bool send) override;
    void setValueFromTextUser(const std::string& text) override;
    std::string getValueText() const override { return text; }

    void addChild(CParameterInstance* child);
    const std::vector<CParameterInstance*>& getChildren() const { return children; }

private:
    void rebuildText();

    std::vector<CParameterInstance*> children;
    std::string text;
};

class CCompositeParameter : public CParameter {
public:
    ~CCompositeParameter() override = default;

    InstanceBlock createInstances(size_t count) override {
        return InstanceBlock::make<CCompositeParameterInstance>(count);
    }
    // A global composite keeps one instance for part 0 in all 16 entries.
    void init(const std::string& name, int min, int max, int defaultValue, bool perPart, int range) override;

    // Per part: instance i takes the child's instance for part i; global: the child's part 0.
    void addChildParameter(CParameter* child);
};
