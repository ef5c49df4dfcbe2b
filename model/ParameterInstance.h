// The value of one parameter for one part (or the single value of a global parameter): clamping,
// value/position/normalised/text conversion, sending and condition-driven enabling.
#pragma once

#include "model/NotificationCaster.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CParameter;
class CValueListInstance;
class CMidiMessage;
class CMidiQueue;
class CVSTAutomationObject;

class CParameterInstance : public CNotificationCaster {
public:
    static constexpr int kRemapSize = 128;

    CParameterInstance();
    ~CParameterInstance() override = default;

    void parameterValueListChanged(CNotificationCaster* parameter, int part, int entry) override;

    virtual void init(CParameter* owner, const std::string& name, int min, int max, int defaultValue,
                      int part, int range);
    virtual void setValueList(CValueListInstance* list);
    virtual void setMidiMessage(CMidiMessage* message) { midiMessage = message; }
    virtual void setControllerIndex(int index) { controllerIndex = index; }
    virtual void setControllerIndexFor(CMidiMessage* message, int index);
    virtual void setMidiQueue(CMidiQueue* queue) { midiQueue = queue; }
    virtual void setAutomationSlot(CVSTAutomationObject* slot) { automationSlot = slot; }
    virtual int getPart() const { return part; }
    virtual bool isEnabled() const { return enabled; }
    virtual void setEnabled(bool enabled);
    virtual std::string getInstanceName() const;
    virtual std::string getDisplayName() const;
    virtual std::string getAltDisplayName() const;
    virtual std::string getNumberedName() const;
    virtual int getAutomationIndex() const;
    virtual void setAuxValue(int value);
    virtual void setAuxPosition(int position);
    virtual int getAuxPosition() const;
    virtual void setValue(int value, bool send);
    // A host reads an instance it found through the 'gpfs' vendor call on its own thread while the
    // library's message thread polls the unit and sets it: the word is read and set whole.
    virtual int getValue() const {
        return std::atomic_ref<int>(const_cast<int&>(value)).load(std::memory_order_relaxed);
    }
    virtual void setValueFromText(const std::string& text, bool send);
    virtual void setNormalized(float x, bool send);
    virtual void setPosition(int position, bool send);
    virtual void setValueFromTextUser(const std::string& text);
    virtual void setNormalizedUser(float x);
    virtual void setValueUser(int position);
    virtual void setValueAndReport(int value, bool send, bool deferred);
    virtual void sendMidi(CMidiQueue* queue);
    virtual int getPosition() const { return positionOfValue(value); }
    virtual float getNormalized() const { return valueToNormalized(getPosition()); }
    virtual int normalizedToValue(float x) const;
    virtual float normalizedForText(const std::string& text) const;
    virtual float valueToNormalized(int position) const;
    virtual std::string textForNormalized(float x) const { return textForValue(normalizedToValue(x)); }
    virtual std::string textForValue(int position) const;
    virtual std::string getValueText() const { return textForValue(getPosition()); }
    virtual CParameter* getParameter() const { return owner; }
    virtual CParameterInstance* getSibling(int part) const;
    virtual float getRange() const { return range; }
    virtual CValueListInstance* getValueList() const { return valueList; }
    virtual int getMax() const { return max; }
    virtual int getMin() const { return min; }
    virtual int getDefault() const { return defaultValue; }
    virtual void setMax(int max, int shift);

    CMidiMessage* getMidiMessage() const { return midiMessage; }
    int getControllerIndex() const { return controllerIndex; }
    CMidiQueue* getMidiQueue() const { return midiQueue; }
    CVSTAutomationObject* getAutomationSlot() const { return automationSlot; }
    int getAuxValue() const { return auxValue; }
    bool isRemapped() const { return remapped; }
    bool getLastSend() const { return lastSend; }
    bool getForceResend() const { return forceResend; }
    void setForceResend(bool force) { forceResend = force; }
    bool isAutomatable() const { return automatable; }
    void setAutomatable(bool flag) { automatable = flag; }
    bool getCatchAlways() const { return catchAlways; }
    void setCatchAlways(bool flag) { catchAlways = flag; }
    bool isPerformanceControl() const { return performanceControl; }
    void setPerformanceControl(bool flag) { performanceControl = flag; }

protected:
    const std::string& instanceName() const;
    // Table reads that never leave the remap table: a value or position outside 0..127 (possible
    // on a remapped instance, which stores values unclamped) converts to itself.
    int positionOfValue(int v) const;
    int valueOfPosition(int p) const;
    // The clamp of setValue: above getMax() to getMax() (0 when the max field is negative), then
    // below min to min.
    int clampValue(int v) const;

    // Grouped by size: a model holds thousands of instances.
    int value = 0;
    int auxValue = 0;
    int min = 0;
    int max = 127;
    int defaultValue = 0;
    int controllerIndex = 0;
    float range = 127.0f;
    int8_t part = 0; // -1 (global) or 0..15
    bool enabled = true;
    bool forceResend = true;
    bool automatable = false;
    bool remapped = false;
    bool lastSend = true;
    bool catchAlways = true;
    bool performanceControl = false;
    CParameter* owner = nullptr;
    CValueListInstance* valueList = nullptr;
    CMidiMessage* midiMessage = nullptr;
    CMidiQueue* midiQueue = nullptr;
    CVSTAutomationObject* automationSlot = nullptr;

private:
    // What few instances have: a remap table (value to position, then position to value; only
    // while the value list moves a value) and a name of their own (none while the owner's name is
    // the instance's: a model's instances would otherwise hold thousands of copies of it).
    struct Rare {
        std::unique_ptr<int[]> remap;
        std::unique_ptr<std::string> name;
    };
    Rare& rare();
    std::unique_ptr<Rare> rare_;
};
