/*
 * Holds a ranged integer setting as a set of instances and tells listeners when a value or an
 * enabled state changes. Writes by number, text or normalized position all end in
 * Instance::setValue(), which drops unchanged values and notifies the parameter's listeners before
 * the instance's own. With a mapped list an instance stores the list's value, while get() and
 * set() work with the position in the list. setup() must come before setEnablingExpression(),
 * which gives a starting state only to existing instances.
 */
#include "controlcenter/Parameter.h"

#include "base/Strings.h"
#include "controlcenter/Expression.h"
#include "controlcenter/Stringlist.h"

#include <climits>
#include <cmath>

namespace Ardent::LogicEngine {
namespace {

// trunc(x) as an int, saturating instead of leaving the int range.
int truncToInt(float x) {
    // INT_MAX has no exact float, so the upper test uses 2^31, the first value that does not fit.
    const float t = std::trunc(x);
    if (t >= 2147483648.0f) return INT_MAX;
    if (t < -2147483648.0f) return INT_MIN;
    return static_cast<int>(t);
}

// a / b, or 0 when b is 0.
float ratio(float a, float b) {
    return b == 0.0f ? 0.0f : a / b;
}

} // namespace

Instance::Instance(Parameter* owner, int index, int value, bool mapped)
    : owner_(owner), index_(index), value_(value), mapped_(mapped) {}

void Instance::setValue(int value, int tag) {
    // A mapped value is a list value, not a position, so the range does not apply to it; set() and
    // setFromText() clamp the position before converting it.
    if (!mapped_) value = owner_->clamp(value);
    if (value == value_) return;
    value_ = value;
    CascadeLevel level;
    // The new value stays stored even when notification is refused. Since it is stored first, a
    // listener that sets the same value again stops at the comparison above.
    if (!level.mayNotify()) return;
    owner_->instanceChanged(this, tag, 0, 0);
    notifyInstanceChanged(this, tag);
}

void Instance::setFromText(const char* text, int tag) {
    Stringlist* list = owner_->getList();
    int value = list ? list->indexOf(text) : parseInteger(text);
    if (mapped_) value = list->valueOfIndex(owner_->clamp(value));
    setValue(value, tag);
}

Parameter::~Parameter() = default;

void Parameter::setup(int min, int max, int def, int centre, Stringlist* list, int count) {
    min_ = min;
    max_ = max;
    default_ = def;
    centre_ = centre;
    list_ = list;
    // Destroys the old instances, so pointers from getInstance() end here. A count outside 0 to
    // kMaxInstances leaves the parameter with none.
    instances_.clear();
    if (count < 0 || count > kMaxInstances) return;
    const bool mapped = list && list->isMapped();
    for (int i = 0; i < count; ++i)
        instances_.push_back(std::make_unique<Instance>(this, i, def, mapped));
}

int Parameter::clamp(int value) const {
    if (value < min_) value = min_;
    if (value > max_) value = max_;
    return value;
}

Instance* Parameter::getInstance(int index) const {
    if (index < 0 || index >= getInstanceCount()) return nullptr;
    return instances_[static_cast<size_t>(index)].get();
}

void Parameter::setText(int index, const char* text, int tag) {
    if (Instance* i = getInstance(index)) i->setFromText(text, tag);
}

const char* Parameter::getListText(int n) {
    return list_ ? list_->getText(n) : nullptr;
}

const char* Parameter::getValueText(int index) {
    return list_ ? getListText(get(index)) : nullptr;
}

int Parameter::get(int index) const {
    const Instance* i = getInstance(index);
    if (!i) return 0;
    return i->isMapped() ? list_->indexOfValue(i->getStoredValue()) : i->getStoredValue();
}

void Parameter::set(int index, int value, int tag) {
    Instance* i = getInstance(index);
    if (!i) return;
    if (i->isMapped()) value = list_->valueOfIndex(clamp(value));
    i->setValue(value, tag);
}

float Parameter::getNormalized(int index) const {
    if (!getInstance(index)) return 0.0f;
    const float v = static_cast<float>(get(index));
    const float min = static_cast<float>(min_), max = static_cast<float>(max_),
                c = static_cast<float>(centre_);
    if (centre_ > 0) {
        // The centre maps to 0.5 and each side has its own scale. For 0 to 127 with centre 64,
        // value 32 gives 0.25 and 127 gives 1.
        if (v >= c) return ratio((v - c) * 0.5f, max - c) + 0.5f;
        return ratio(v * 0.5f, c - min);
    }
    return max_ != min_ ? ratio(v, max - min) : v;
}

void Parameter::setNormalized(int index, float x, int tag) {
    if (!getInstance(index) || !std::isfinite(x)) return;
    const float min = static_cast<float>(min_), max = static_cast<float>(max_),
                c = static_cast<float>(centre_);
    int v;
    if (centre_ > 0) {
        if (x >= 0.5f) {
            const float step = (max - c) * ((x - 0.5f) * 2.0f) + 0.5f;
            // truncToInt() can return INT_MAX, and adding the centre to that as signed ints would
            // be undefined, so the sum is unsigned.
            v = static_cast<int>(static_cast<unsigned>(centre_) + static_cast<unsigned>(truncToInt(step)));
        } else {
            v = truncToInt((c - min) * (x * 2.0f) + 0.5f);
        }
    } else {
        v = truncToInt((max - min) * x + 0.5f);
    }
    set(index, v, tag);
}

bool Parameter::isEnabled(int index) const {
    const Instance* i = getInstance(index);
    return i && i->isEnabled();
}

void Parameter::setEnablingExpression(Expression* expression) {
    if (enabling_) enabling_->removeSink(this);
    // The states are set without telling listeners. A null expression leaves them as they last
    // were.
    enabling_ = expression;
    if (!expression) return;
    expression->addSink(this);
    for (auto& i : instances_)
        i->enabled_ = expression->getResultValue(i->getIndex()) != 0;
}

void Parameter::instanceChanged(Instance* instance, int tag, uintptr_t, uintptr_t) {
    notifyParameterChanged(this, instance->getIndex(), tag);
}

void Parameter::instanceEnabledChanged(Instance* instance, int tag, uintptr_t, uintptr_t) {
    notifyParameterEnabledChanged(this, instance->getIndex(), tag);
}

void Parameter::expressionChanged(Expression* expression, int index, int tag, uintptr_t, uintptr_t) {
    if (!expression || expression != enabling_) return;
    Instance* instance = getInstance(index);
    if (!instance) return;
    const bool enabled = expression->getResultValue(index) != 0;
    // The result may change without crossing zero, such as from 2 to 3; listeners hear only of a
    // real switch.
    if (enabled == instance->enabled_) return;
    instance->enabled_ = enabled;
    CascadeLevel level;
    if (!level.mayNotify()) return;
    instanceEnabledChanged(instance, tag, 0, 0);
    instance->notifyInstanceEnabledChanged(instance, tag);
}

} // namespace Ardent::LogicEngine
