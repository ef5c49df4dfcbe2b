// A parameter whose value is a text; setting the text sends no MIDI.
#pragma once

#include "model/Parameter.h"
#include "model/ParameterInstance.h"

#include <string>

class CStringParameterInstance : public CParameterInstance {
public:
    ~CStringParameterInstance() override = default;

    void setValueFromText(const std::string& text, bool send) override;
    void setValueFromTextUser(const std::string& text) override;
    std::string textForValue(int) const override { return text; }
    std::string getValueText() const override { return text; }

    // Kinds that keep the text in another form override this; the base keeps it as given.
    virtual std::string transformText(const std::string& in) { return in; }

private:
    std::string text;
};

class CStringParameter : public CParameter {
public:
    ~CStringParameter() override = default;

    InstanceBlock createInstances(size_t count) override {
        return InstanceBlock::make<CStringParameterInstance>(count);
    }
};
