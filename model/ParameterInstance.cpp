/*
 * Holds one part's number and converts between its forms: stored value, position in the value
 * list, 0..1 float and text. Text and normalized input become positions, setPosition maps these to
 * values, and setValue stores, sends and tells the listeners. With an automation slot, user edits
 * go out through the slot instead, and the value waits for the host to set it. Without a remap
 * table, value and position are treated as the same number.
 */
#include "model/ParameterInstance.h"

#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/TextNumber.h"
#include "model/VSTAutomationObject.h"
#include "model/ValueList.h"
#include "platform/clock/Clock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kIntLimit = 2147483648.0f; // 2^31, the first float above every int

// Both halves of a remap table start as identity.
struct IdentityRemap {
    int table[2 * CParameterInstance::kRemapSize];
    constexpr IdentityRemap() : table() {
        for (int i = 0; i < CParameterInstance::kRemapSize; ++i)
            table[i] = table[CParameterInstance::kRemapSize + i] = i;
    }
};
constexpr IdentityRemap kIdentityRemap;

} // namespace

CParameterInstance::CParameterInstance() = default;

void CParameterInstance::parameterValueListChanged(CNotificationCaster*, int changedPart, int entry) {
    // A global instance (part -1) lets a change for any part through.
    if (changedPart != part && part >= 0) return;
    cast([&](CNotificationListener* l) { l->instanceValueListChanged(this, entry); });
}

void CParameterInstance::init(CParameter* newOwner, const std::string& newName, int newMin, int newMax,
                              int newDefault, int newPart, int newRange) {
    owner = newOwner;
    if (newOwner && newName == newOwner->getName()) {
        if (rare_) rare_->name.reset();
    } else {
        rare().name = std::make_unique<std::string>(newName);
    }
    min = newMin;
    max = newMax;
    defaultValue = newDefault;
    part = static_cast<int8_t>(newPart);
    value = auxValue = newDefault;
    // Makes the first setValue send even when it sets the default already held.
    forceResend = true;
    enabled = true;
    automatable = false;
    if (newRange >= 0) range = static_cast<float>(newRange);
}

void CParameterInstance::setValueList(CValueListInstance* list) {
    valueList = list;
    remapped = false;
    if (rare_) rare_->remap.reset();
    if (!list || max >= kRemapSize) return;
    // Most lists keep every value at its own position: only a list that moves one gets a table.
    if (!list->movesAValueBelow(kRemapSize)) return;
    // Entry v holds the position of value v, entry 128 + p the value at position p. If value 5
    // stands at position 0, table[5] becomes 0 and table[128] becomes 5. Building it on the stack
    // means a list that moves nothing costs no allocation.
    int table[2 * kRemapSize];
    std::memcpy(table, kIdentityRemap.table, sizeof table);
    bool moves = false;
    for (int v = 0; v < kRemapSize; ++v) {
        int p = list->positionOfValue(v);
        // Positions past the table (lists longer than 128) have no slot to record them in.
        if (p < 0 || p >= kRemapSize) continue;
        table[kRemapSize + p] = v;
        table[v] = p;
        if (p != v) moves = true;
    }
    if (!moves) return;
    Rare& r = rare();
    r.remap = std::make_unique<int[]>(2 * kRemapSize);
    std::memcpy(r.remap.get(), table, sizeof table);
    // Set last: the conversions read rare_->remap without a null check whenever this is true.
    remapped = true;
}

void CParameterInstance::setControllerIndexFor(CMidiMessage* message, int index) {
    if (message == midiMessage) controllerIndex = index;
}

void CParameterInstance::setEnabled(bool newEnabled) {
    // When a condition drives this, the owner has just stored the condition's flag; an instance
    // without an owner falls back on its own last one.
    bool f = owner ? owner->getSendFlag() : lastSend;
    bool wasEnabled = enabled;
    enabled = newEnabled;
    lastSend = f;
    if (newEnabled && !wasEnabled && f) {
        // What changed while disabled reaches the synthesizer once.
        forceResend = true;
        // enabled is already true here, which setValue needs in order to send.
        setValue(value, true);
    }
    cast([&](CNotificationListener* l) { l->instanceEnabledChanged(this, newEnabled); });
}

CParameterInstance::Rare& CParameterInstance::rare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
}

const std::string& CParameterInstance::instanceName() const {
    static const std::string kNotInitialized = "not initialized";
    if (rare_ && rare_->name) return *rare_->name;
    return owner ? owner->getName() : kNotInitialized;
}

std::string CParameterInstance::getInstanceName() const {
    if (part < 0) return instanceName();
    // Parts count from 0 here but from 1 in the display names: part 3 ends in "3" here and in "#4"
    // there.
    return instanceName() + " " + std::to_string(part);
}

std::string CParameterInstance::getDisplayName() const {
    // Built anew from the owner, so a text given to setPathName does not show here;
    // getNumberedName uses that one.
    std::string path = owner ? owner->buildPathName() : instanceName();
    if (part < 0) return path;
    return path + " #" + std::to_string(part + 1);
}

std::string CParameterInstance::getAltDisplayName() const {
    std::string path = owner ? owner->getAltPathName() : instanceName();
    if (part < 0) return path;
    return path + " #" + std::to_string(part + 1);
}

std::string CParameterInstance::getNumberedName() const {
    std::string path = owner ? owner->getPathName() : instanceName();
    if (part < 0) return path;
    // Appended in order: GCC 12 warns falsely (-Wrestrict) about a C string put in front of a temporary.
    std::string numbered = "[";
    numbered += std::to_string(part + 1);
    numbered += "] ";
    return numbered + path;
}

int CParameterInstance::getAutomationIndex() const {
    return automationSlot ? automationSlot->getHostIndex() : -1;
}

int CParameterInstance::positionOfValue(int v) const {
    if (!remapped || v < 0 || v >= kRemapSize) return v;
    return rare_->remap[v];
}

int CParameterInstance::valueOfPosition(int p) const {
    if (!remapped || p < 0 || p >= kRemapSize) return p;
    return rare_->remap[kRemapSize + p];
}

int CParameterInstance::clampValue(int v) const {
    int top = getMax();
    if (v > top) v = max < 0 ? 0 : top;
    if (v < min) v = min;
    return v;
}

void CParameterInstance::setAuxValue(int v) {
    // On a remapped instance min and max bound positions, not values: with values 10, 20 and 30 at
    // positions 0 to 2 and max 2, clamping the value 20 would turn it into 2.
    auxValue = remapped ? v : clampValue(v);
}

void CParameterInstance::setAuxPosition(int position) {
    auxValue = valueOfPosition(clampValue(position));
}

int CParameterInstance::getAuxPosition() const {
    return positionOfValue(auxValue);
}

void CParameterInstance::setValue(int v, bool send) {
    lastSend = send;
    // With catchAlways off, a disabled instance keeps its old value and tells nobody. With it on,
    // the value is stored and cast but not sent, and setEnabled can send it later.
    if (!catchAlways && !enabled) return;
    if (!remapped) v = clampValue(v);
    const int previous = value;
    // Pairs with the atomic load in getValue, and comes before sendMidi, which reads the field.
    std::atomic_ref<int>(value).store(v, std::memory_order_relaxed);
    if (v != previous || forceResend) {
        // Used up by this call whether or not a message goes out.
        forceResend = false;
        if (send && enabled && midiMessage) sendMidi(midiQueue);
    }
    cast([&](CNotificationListener* l) { l->instanceValueChanged(this); });
}

void CParameterInstance::setValueFromText(const std::string& text, bool send) {
    int position;
    // The list yields a position and a plain number is read as one. Text that cannot be read
    // leaves the value alone.
    if (valueList) {
        if (valueList->valueForText(text, position)) setPosition(position, send);
    } else if (readDecimal(text, position)) {
        setPosition(position, send);
    }
}

void CParameterInstance::setNormalized(float x, bool send) {
    setPosition(normalizedToValue(x), send);
}

void CParameterInstance::setPosition(int position, bool send) {
    // setValue does not clamp on a remapped instance, so the position is clamped here, before the
    // lookup.
    if (remapped)
        setValue(valueOfPosition(clampValue(position)), send);
    else
        setValue(position, send);
}

void CParameterInstance::setValueFromTextUser(const std::string& text) {
    int position;
    if (valueList) {
        if (valueList->valueForText(text, position)) setValueUser(position);
    } else if (readDecimal(text, position)) {
        setValueUser(position);
    }
}

void CParameterInstance::setNormalizedUser(float x) {
    if (!automationSlot) {
        setNormalized(x, true);
        return;
    }
    // The value changes when the host echoes the automated change back.
    CVSTAutomationObject* slot = automationSlot;
    // Echo and deadline are in place before the cast, so a host that answers from within it finds
    // them set.
    slot->addEcho();
    slot->setEditDeadline(static_cast<uint32_t>(platform::Clock::get().nowMs()) +
                          CVSTAutomationObject::kEditWindowMs);
    slot->castAutomationValueChanged(x);
}

void CParameterInstance::setValueUser(int position) {
    // A position survives the trip through the float: with 0..127, 64 becomes about 0.504, and
    // 0.504 * 127 + 0.5 is about 64.5, cut to 64.
    if (!automationSlot)
        setPosition(position, true);
    else
        setNormalizedUser(valueToNormalized(position));
}

void CParameterInstance::setValueAndReport(int v, bool send, bool deferred) {
    setValue(v, send);
    // The host's scale follows positions, so the value is converted first.
    if (automationSlot) automationSlot->report(valueToNormalized(positionOfValue(v)), deferred);
}

void CParameterInstance::sendMidi(CMidiQueue* queue) {
    // Uses the queue passed in, not the field, and does not look at enabled; the number sent is
    // the value, not the position.
    if (midiMessage) midiMessage->send(queue, part, controllerIndex, value);
}

int CParameterInstance::normalizedToValue(float x) const {
    // Sorted because std::clamp needs a low bound that is not above the high one.
    int lo = std::min(min, max), hi = std::max(min, max);
    // The 0.5 makes the cut to int round: with 0..127, x = 0.5 gives 63.5 + 0.5 = 64. The test
    // below is negated because NaN fails every ordered comparison and so ends at lo.
    float v = x * range + static_cast<float>(min) + 0.5f;
    // Clamp before converting: a host may hand in NaN or huge values, and a described max near
    // INT_MAX rounds up to 2^31 as a float, which no int holds.
    if (!(v >= static_cast<float>(lo))) v = static_cast<float>(lo);
    int r = v >= kIntLimit ? INT_MAX : static_cast<int>(v);
    return std::clamp(r, lo, hi);
}

float CParameterInstance::valueToNormalized(int position) const {
    // A zero range has no scale to place a value on.
    if (range == 0.0f) return 0.0f;
    // Max and above give 1 whatever the range says. Below that, bounds -64..63 with range 127 put
    // position 0 at 64 / 127, about 0.504.
    if (position >= max) return 1.0f;
    // Described bounds can be any int, so the distance is taken in 64 bits.
    float r = static_cast<float>(static_cast<long long>(position) - min) * (1.0f / range);
    if (!(r > 0.0f)) return 0.0f;
    if (r >= 1.0f) return 1.0f;
    return r;
}

float CParameterInstance::normalizedForText(const std::string& text) const {
    int position;
    if (valueList) {
        if (valueList->valueForTextLoose(text, position)) return valueToNormalized(position);
        return getNormalized();
    }
    if (readDecimal(text, position)) return valueToNormalized(position);
    // Unreadable text answers with the current place, not with 0.
    return getNormalized();
}

std::string CParameterInstance::textForValue(int position) const {
    if (valueList) return valueList->textAt(position);
    char buf[16];
    // Pads to three characters, so 5 gets two leading spaces; the longest int, 11 characters with
    // its sign, fits the buffer.
    std::snprintf(buf, sizeof buf, "%3d", position);
    return buf;
}

CParameterInstance* CParameterInstance::getSibling(int siblingPart) const {
    return owner ? owner->getInstance(siblingPart) : nullptr;
}

void CParameterInstance::setMax(int newMax, int shift) {
    // Nothing is clamped, sent or cast here, so the caller must pick a shift that suits the new
    // max: value 70 with shift -64 and max 63 becomes 6. The range given to init is replaced by
    // max - min.
    value += shift;
    max = newMax;
    range = static_cast<float>(max - min);
}

// A model holds some ten thousand instances.
static_assert(sizeof(CParameterInstance) <= 104, "an instance's fields stay packed");
