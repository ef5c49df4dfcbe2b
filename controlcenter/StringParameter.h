// A parameter holding one text of bounded length. Its one instance keeps the value 0; its own
// one-entry list has the text buffer as entry 0, so every reader of list or value texts gets the
// text.
#pragma once

#include "controlcenter/Parameter.h"
#include "controlcenter/Stringlist.h"

#include <memory>
#include <vector>

namespace Ardent::LogicEngine {

class StringParameter : public Parameter {
public:
    static constexpr int kMaxLength = 65536;

    StringParameter() = default;

    // Copies the text into the buffer, cut to the maximum length, then tells the parameter's and
    // the instance's sinks (always, also for an equal text).
    void setText(int index, const char* text, int tag) override;
    const char* getListText(int n) override { return buffer_.data(); }
    const char* getValueText(int index) override { return buffer_.data(); }
    // Sets the length (0..kMaxLength; others count 0) and the initial text, and sets the parameter
    // up with one instance over its own list.
    virtual void setString(const char* text, int maximumLength);

    int getMaximumLength() const { return maximumLength_; }
    const char* getText() const { return buffer_.data(); }

private:
    void copyText(const char* text);

    int maximumLength_ = 0;
    std::vector<char> buffer_ = std::vector<char>(1, '\0');
    Stringlist ownList_;
};

} // namespace Ardent::LogicEngine
