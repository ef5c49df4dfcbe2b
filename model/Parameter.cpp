/*
 * Turns calls that name a part into calls on that part's instance, and passes what the instances
 * report on to the parameter's own listeners. init has to run first: it builds the instances and
 * listens to them, and until then per-part setters do nothing and getters answer zero or empty.
 * Going down, a call looks up its instance and leaves clamping and sending to it. Coming up, an
 * instance's notice is cast again with a part number.
 */
#include "model/Parameter.h"

#include "model/Condition.h"
#include "model/ParameterBank.h"
#include "model/ParameterInstance.h"
#include "model/ValueList.h"

#include <algorithm>
#include <climits>

CParameter::~CParameter() {
    deleteInstances();
}

void CParameter::deleteInstances() {
    instances.clear();
}

void CParameter::valueListChanged(CValueList*, int part, int entry) {
    castParameterValueListChanged(this, part, entry);
}

void CParameter::castParameterValueListChanged(CNotificationCaster* caster, int part, int entry) {
    // A global parameter's entries are all the same instance, so only the first is told; looping
    // over sixteen would make it cast one change sixteen times.
    const size_t owned = perPart ? instances.size() : std::min<size_t>(instances.size(), 1);
    for (size_t i = 0; i < owned; ++i)
        instances[i]->parameterValueListChanged(caster, part, entry);
    CNotificationCaster::castParameterValueListChanged(caster, part, entry);
}

void CParameter::conditionChanged(CCondition* condition, int part, bool state) {
    // A global parameter follows only the condition's report for part 0 or -1.
    if (part > 0 && !perPart) return;
    CParameterInstance* instance = getInstance(part);
    if (!instance) return;
    CConditionInstance* ci = condition ? condition->getInstance(part) : nullptr;
    // Must be set before setEnabled, which reads it back through getSendFlag to decide whether
    // enabling resends the value.
    sendFlag = ci ? ci->getSendFlag() : true;
    instance->setEnabled(state);
}

void CParameter::instanceEnabledChanged(CParameterInstance* instance, bool enabled) {
    // A global instance has part -1 and is reported once, as part 0, unlike a value change, which
    // goes out for all sixteen parts.
    int part = instance->getPart() < 0 ? 0 : instance->getPart();
    cast([&](CNotificationListener* l) { l->parameterEnabledChanged(this, part, enabled); });
}

void CParameter::instanceValueChanged(CParameterInstance* instance) {
    // Copied before the cast, so a listener that asks getSendFlag sees the flag of this very
    // change. It also covers setPosition, which leaves sendFlag alone.
    sendFlag = instance->getLastSend();
    if (perPart) {
        int part = instance->getPart();
        cast([&](CNotificationListener* l) { l->parameterValueChanged(this, part); });
        return;
    }
    // Handlers that must act once test part 0.
    for (int part = 0; part < kParts; ++part)
        cast([&](CNotificationListener* l) { l->parameterValueChanged(this, part); });
}

InstanceBlock CParameter::createInstances(size_t count) {
    return InstanceBlock::make<CParameterInstance>(count);
}

CParameterInstance* CParameter::getInstance(int part) const {
    // On a global parameter -1 and 0 to 15 all reach the one instance, because init repeats its
    // entry.
    if (part == -1) part = 0;
    if (part < 0 || part >= static_cast<int>(instances.size())) return nullptr;
    return instances[static_cast<size_t>(part)];
}

void CParameter::setAuxPosition(int part, int position) {
    if (CParameterInstance* i = getInstance(part)) i->setAuxPosition(position);
}

void CParameter::setAuxValue(int part, int value) {
    if (CParameterInstance* i = getInstance(part)) i->setAuxValue(value);
}

int CParameter::getAuxPosition(int part) const {
    CParameterInstance* i = getInstance(part);
    return i ? i->getAuxPosition() : 0;
}

int CParameter::getValue(int part) const {
    CParameterInstance* i = getInstance(part);
    return i ? i->getValue() : 0;
}

int CParameter::getPosition(int part) const {
    CParameterInstance* i = getInstance(part);
    return i ? i->getPosition() : 0;
}

float CParameter::getNormalized(int part) const {
    CParameterInstance* i = getInstance(part);
    return i ? i->getNormalized() : 0.0f;
}

std::string CParameter::textForValue(int part, int position) const {
    CParameterInstance* i = getInstance(part);
    return i ? i->textForValue(position) : std::string();
}

std::string CParameter::getValueText(int part) const {
    CParameterInstance* i = getInstance(part);
    return i ? i->getValueText() : std::string();
}

void CParameter::setValue(int part, int value, bool send) {
    CParameterInstance* i = getInstance(part);
    if (!i) return;
    // Set here as well because a disabled instance that does not catch values returns without a
    // notice, and instanceValueChanged would then not update it.
    sendFlag = send;
    i->setValue(value, send);
}

void CParameter::setValueFromText(int part, const std::string& text, bool send) {
    if (CParameterInstance* i = getInstance(part)) i->setValueFromText(text, send);
}

void CParameter::setPosition(int part, int position, bool send) {
    if (CParameterInstance* i = getInstance(part)) i->setPosition(position, send);
}

void CParameter::setValueFromTextUser(int part, const std::string& text) {
    if (CParameterInstance* i = getInstance(part)) i->setValueFromTextUser(text);
}

void CParameter::setNormalizedUser(int part, float x) {
    if (CParameterInstance* i = getInstance(part)) i->setNormalizedUser(x);
}

// The number is a position, not a value. An instance with an automation slot hands the change to
// the host instead of storing it at once.
void CParameter::setValueUser(int part, int position) {
    if (CParameterInstance* i = getInstance(part)) i->setValueUser(position);
}

void CParameter::setValueAndReport(int part, int value, bool send, bool deferred) {
    if (CParameterInstance* i = getInstance(part)) i->setValueAndReport(value, send, deferred);
}

int CParameter::getMax(int part) const {
    CParameterInstance* i = getInstance(part);
    return i ? i->getMax() : 0;
}

int CParameter::getMin(int part) const {
    CParameterInstance* i = getInstance(part);
    return i ? i->getMin() : 0;
}

int CParameter::getDefault(int part) const {
    CParameterInstance* i = getInstance(part);
    return i ? i->getDefault() : 0;
}

float CParameter::getDefaultNormalized(int part) const {
    CParameterInstance* i = getInstance(part);
    // A zero range would give NaN or infinity.
    if (!i || i->getRange() == 0.0f) return 0.0f;
    // Taken in 64 bits because the distance between two ints can exceed int. A default of 64 with
    // min 0 and range 127 gives 64 / 127, about 0.504.
    return static_cast<float>(static_cast<long long>(i->getDefault()) - i->getMin()) / i->getRange();
}

bool CParameter::isEnabled(int part) const {
    CParameterInstance* i = getInstance(part);
    return i ? i->isEnabled() : false;
}

std::string CParameter::buildPathName() const {
    if (bank) return bank->getName() + "/" + name;
    return name;
}

void CParameter::setBank(CParameterBank* newBank) {
    bank = newBank;
    // Both display names are overwritten, so texts for setPathName and setAltPathName have to be
    // set after this call.
    pathName = buildPathName();
    altPathName = buildPathName();
}

CValueListInstance* CParameter::getValueList(int part) const {
    // A global parameter ignores the part, so even one outside 0..15 gets its list; a per-part one
    // answers null for it.
    CParameterInstance* i = getInstance(perPart ? part : 0);
    return i ? i->getValueList() : nullptr;
}

void CParameter::init(const std::string& newName, int newMin, int newMax, int newDefault, bool newPerPart,
                      int newRange) {
    // Described bounds can be any int: the span is taken in 64 bits and kept within int, which the
    // instances take it as.
    long long span = newRange < 0 ? static_cast<long long>(newMax) - newMin : newRange;
    range = static_cast<float>(std::clamp<long long>(span, INT_MIN, INT_MAX));
    name = newName;
    pathName = altPathName = buildPathName();
    min = newMin;
    max = newMax;
    // The lower bound is applied last and wins if the two cross. With 0..127 a default of 200
    // becomes 127 and -5 becomes 0.
    defaultValue = newDefault > newMax ? newMax : newDefault;
    if (defaultValue < newMin) defaultValue = newMin;
    deleteInstances();
    perPart = newPerPart;
    automatable = false;
    int instanceRange = static_cast<int>(std::clamp<long long>(span, INT_MIN, INT_MAX));
    instances = createInstances(perPart ? kParts : 1);
    // Runs before repeatFirst, so a global parameter's one instance is set up and listened to
    // once. The name field is already filled, which matters because the instance compares the two
    // names and keeps no copy when they are equal.
    for (size_t i = 0; i < instances.size(); ++i) {
        CParameterInstance* instance = instances[i];
        instance->init(this, name, min, max, defaultValue, perPart ? static_cast<int>(i) : -1, instanceRange);
        instance->addListener(this);
    }
    // A global parameter's sixteen entries are its one instance.
    instances.repeatFirst(kParts);
}

void CParameter::setValueList(CValueList* list) {
    valueList = list;
    // Without instances nothing is bound and the list is not listened to, so init has to come
    // first.
    if (instances.empty()) return;
    if (perPart) {
        for (int part = 0; part < kParts; ++part)
            instances[static_cast<size_t>(part)]->setValueList(list ? list->getInstance(part) : nullptr);
    } else {
        instances[0]->setValueList(list ? list->getInstance(0) : nullptr);
    }
    if (list) list->addListener(this);
}

void CParameter::setMidiMessage(CMidiMessage* message) {
    // On a global parameter the entries are one instance, so the setters called in this and the
    // following loops must bear being repeated.
    for (CParameterInstance* i : instances)
        i->setMidiMessage(message);
}

void CParameter::setControllerIndex(int index) {
    controllerIndex = index;
    for (CParameterInstance* i : instances)
        i->setControllerIndex(index);
}

void CParameter::setControllerIndexFor(CMidiMessage* message, int index) {
    controllerIndex = index;
    // An instance takes the index only if it is bound to this message; the parameter's own index
    // changes regardless.
    for (CParameterInstance* i : instances)
        i->setControllerIndexFor(message, index);
}

void CParameter::setMidiQueue(CMidiQueue* queue) {
    midiQueue = queue;
    for (CParameterInstance* i : instances)
        i->setMidiQueue(queue);
}

void CParameter::markForResend() {
    // Sends nothing by itself: it lets the next setValue that asks for sending go out even if the
    // value is unchanged.
    for (CParameterInstance* i : instances)
        i->setForceResend(true);
}

void CParameter::setAutomatable(bool flag) {
    // init clears this flag, so it has to be set afterwards.
    automatable = flag;
    for (CParameterInstance* i : instances)
        i->setAutomatable(flag);
}

void CParameter::setPerformanceControl(bool flag) {
    performanceControl = flag;
    for (CParameterInstance* i : instances)
        i->setPerformanceControl(flag);
}
