// A named parameter definition with its 16 per-part instances, or one global instance shared by
// all 16 entries.
#pragma once

#include "model/InstanceBlock.h"
#include "model/NotificationCaster.h"

#include <string>
#include <vector>

class CParameterBank;
class CParameterInstance;
class CValueList;
class CValueListInstance;
class CMidiMessage;
class CMidiQueue;

class CParameter : public CNotificationCaster {
public:
    static constexpr int kParts = 16;

    CParameter() = default;
    ~CParameter() override;
    CParameter(const CParameter&) = delete;
    CParameter& operator=(const CParameter&) = delete;

    void valueListChanged(CValueList* list, int part, int entry) override;
    // The instances hear it first, then the listeners.
    void castParameterValueListChanged(CNotificationCaster* caster, int part, int entry) override;
    void conditionChanged(CCondition* condition, int part, bool state) override;
    void instanceEnabledChanged(CParameterInstance* instance, bool enabled) override;
    void instanceValueChanged(CParameterInstance* instance) override;

    // Operations with a part take 0..15, or -1 for the global instance (part 0's entry);
    // any other part is refused: getters answer 0, false, an empty text or null.
    // Makes `count` fresh instances of this parameter's kind in one block, their addresses appended
    // to `out`; a kind with instances of its own overrides it.
    virtual InstanceBlock createInstances(size_t count);
    virtual void setAuxPosition(int part, int position);
    virtual void setAuxValue(int part, int value);
    virtual int getAuxPosition(int part) const;
    virtual int getValue(int part) const;
    virtual int getPosition(int part) const;
    virtual float getNormalized(int part) const;
    virtual std::string textForValue(int part, int position) const;
    virtual std::string getValueText(int part) const;
    virtual void setValue(int part, int value, bool send);
    virtual void setValueFromText(int part, const std::string& text, bool send);
    virtual void setPosition(int part, int position, bool send);
    virtual void setValueFromTextUser(int part, const std::string& text);
    virtual void setNormalizedUser(int part, float x);
    virtual void setValueUser(int part, int position);
    virtual void setValueAndReport(int part, int value, bool send, bool deferred);
    virtual int getMax(int part) const;
    virtual int getMin(int part) const;
    virtual int getDefault(int part) const;
    virtual float getDefaultNormalized(int part) const;
    virtual bool isEnabled(int part) const;
    virtual float getRange() const { return range; }
    virtual const std::string& getName() const { return name; }
    virtual const std::string& getPathName() const { return pathName; }
    virtual const std::string& getAltPathName() const { return altPathName; }
    virtual std::string buildPathName() const;
    // The short and the long display name; both start as the path and are reset by setBank.
    void setPathName(const std::string& text) { pathName = text; }
    void setAltPathName(const std::string& text) { altPathName = text; }
    virtual void setBank(CParameterBank* bank);
    virtual CParameterInstance* getInstance(int part) const;
    virtual CValueListInstance* getValueList(int part) const;
    virtual void init(const std::string& name, int min, int max, int defaultValue, bool perPart, int range);
    virtual void setValueList(CValueList* list);
    virtual void setMidiMessage(CMidiMessage* message);
    virtual void setControllerIndex(int index);
    virtual void setControllerIndexFor(CMidiMessage* message, int index);
    virtual void setMidiQueue(CMidiQueue* queue);

    void markForResend();
    void setAutomatable(bool flag);
    bool isAutomatable() const { return automatable; }
    // Also sets the flag of every instance.
    void setPerformanceControl(bool flag);
    bool isPerformanceControl() const { return performanceControl; }
    bool isPerPart() const { return perPart; }
    bool getSendFlag() const { return sendFlag; }
    int getControllerIndex() const { return controllerIndex; }
    CParameterBank* getBank() const { return bank; }
    CMidiQueue* getMidiQueue() const { return midiQueue; }
    CValueList* getBoundValueList() const { return valueList; }

protected:
    void deleteInstances();

    int min = 0;
    int max = 127;
    int defaultValue = 0;
    std::string name;
    std::string pathName;
    std::string altPathName;
    bool perPart = true;
    // The instances, read by part; they hear what the parameter casts to them first, not as
    // listeners (sixteen listeners each would cost a table per parameter).
    InstanceBlock instances;
    int controllerIndex = 0;
    float range = 127.0f;
    bool automatable = false;
    CParameterBank* bank = nullptr;
    CMidiQueue* midiQueue = nullptr;
    CValueList* valueList = nullptr;
    bool sendFlag = true;
    bool performanceControl = false;
};
