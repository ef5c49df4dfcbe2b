// Engine parameters: named integer values with one or more instances, a range, an optional string
// list and an optional enabling expression. Callers deal in the index form: for an instance over a
// mapped list the stored value is the list's value, and get/set translate through the maps.
//
// A change is stored, told to the parameter's sinks (parameterChanged) and then to the instance's
// own sinks (instanceChanged), before the changing call returns. Indices at or above the instance
// count are ignored (getters answer 0).
#pragma once

#include "controlcenter/Notification.h"
#include "controlcenter/SingleList.h"

#include <memory>
#include <vector>

namespace Ardent::LogicEngine {

class Stringlist;
class Expression;
class Parameter;

class Instance : public Notification::Sink, public Notification::Source {
public:
    Instance(Parameter* owner, int index, int value, bool mapped);
    ~Instance() override = default;

    // Clamped into the owner's range unless mapped; an equal value changes nothing.
    void setValue(int value, int tag);
    // The list index of `text` (-1 when absent), or the text read as a number without a list.
    virtual void setFromText(const char* text, int tag);

    Parameter* getOwner() const { return owner_; }
    int getIndex() const { return index_; }
    int getStoredValue() const { return value_; }
    bool isMapped() const { return mapped_; }
    bool isEnabled() const { return enabled_; }

private:
    friend class Parameter;
    friend class StringParameter;
    Parameter* owner_;
    int index_;
    int value_;
    bool mapped_;
    bool enabled_ = true;
};

class Parameter : public Utils::SingleList::Node, public Notification::Sink, public Notification::Source {
public:
    static constexpr int kMaxInstances = 65536;

    Parameter() = default;
    ~Parameter() override;

    // Creates `count` instances holding `def` as given (neither clamped nor mapped), all enabled,
    // replacing any earlier ones. A count outside 0..kMaxInstances makes none.
    virtual void setup(int min, int max, int def, int centre, Stringlist* list, int count);
    virtual void setText(int index, const char* text, int tag);
    // Text `n` of the list; null without a list.
    virtual const char* getListText(int n);
    // The list text of get(index); null without a list.
    virtual const char* getValueText(int index);

    int get(int index) const;
    // Mapped instances: clamped into the range and translated to the list's value.
    void set(int index, int value, int tag);
    // 0..1 from the range and centre. A term whose divisor is 0 counts 0.
    float getNormalized(int index) const;
    // A value that is not finite is ignored.
    void setNormalized(int index, float x, int tag);
    bool isEnabled(int index) const;
    // Listens to the expression and takes each instance's enabled state from result i, silently.
    void setEnablingExpression(Expression* expression);

    int getMin() const { return min_; }
    int getMax() const { return max_; }
    int getDefault() const { return default_; }
    int getCentre() const { return centre_; }
    int getInstanceCount() const { return static_cast<int>(instances_.size()); }
    Instance* getInstance(int index) const;
    Stringlist* getList() const { return list_; }
    Expression* getEnablingExpression() const { return enabling_; }

    // From its instances and its enabling expression.
    void instanceChanged(Instance* instance, int tag, uintptr_t, uintptr_t) override;
    void instanceEnabledChanged(Instance* instance, int tag, uintptr_t, uintptr_t) override;
    void expressionChanged(Expression* expression, int index, int tag, uintptr_t, uintptr_t) override;

    // Into min..max (max wins when min lies above it).
    int clamp(int value) const;

private:
    int min_ = 0;
    int max_ = 0;
    int default_ = 0;
    int centre_ = 0;
    std::vector<std::unique_ptr<Instance>> instances_;
    Stringlist* list_ = nullptr;
    Expression* enabling_ = nullptr;
};

} // namespace Ardent::LogicEngine
