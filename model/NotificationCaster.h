// The observer pair of the parameter engine: one listener interface with an operation per kind of
// change (each a no-op by default) and a caster that delivers changes to its listeners in order.
#pragma once

#include "model/ListenerList.h"

#include <cstddef>
#include <vector>

class CNotificationCaster;
class CValueList;
class CValueListEntry;
class CConditionInstance;
class CCondition;
class CParameterInstance;
class CParameter;

class CNotificationListener {
public:
    virtual ~CNotificationListener() = default;
    virtual void automationValueChanged(CNotificationCaster* slot, int hostIndex, float value) {}
    virtual void valueListChanged(CValueList* list, int part, int entry) {}
    virtual void valueListEntryChanged(CValueListEntry* entry, int part) {}
    virtual void conditionInstanceChanged(CConditionInstance* instance, bool state) {}
    virtual void conditionChanged(CCondition* condition, int part, bool state) {}
    virtual void instanceValueListChanged(CParameterInstance* instance, int entry) {}
    virtual void instanceEnabledChanged(CParameterInstance* instance, bool enabled) {}
    virtual void instanceValueChanged(CParameterInstance* instance) {}
    // The three parameter notifications below are also cast by objects that are not parameters
    // (librarian nodes, the synth model), hence the caster as sender.
    virtual void parameterValueListChanged(CNotificationCaster* parameter, int part, int entry) {}
    virtual void parameterEnabledChanged(CParameter* parameter, int part, bool enabled) {}
    virtual void parameterValueChanged(CNotificationCaster* parameter, int part) {}
    virtual void displayChanged() {}
    virtual void automationBeginEdit(CNotificationCaster* slot, int hostIndex) {}
    virtual void automationEndEdit(CNotificationCaster* slot, int hostIndex) {}
    virtual void parameterContentChanged(CNotificationCaster* parameter, int part) {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
};

class CNotificationCaster : public CNotificationListener {
public:
    ~CNotificationCaster() override = default;

    void addListener(CNotificationListener* listener);
    void removeListener(CNotificationListener* listener);
    const ListenerList& getListeners() const { return listeners; }

    void castParameterValueChanged(CNotificationCaster* caster, int part);
    virtual void castParameterValueListChanged(CNotificationCaster* caster, int part, int entry);
    void castParameterContentChanged(CNotificationCaster* caster, int part);

protected:
    // Calls op on every listener, first added first. Walking by index keeps a listener that edits
    // the list during the cast from invalidating the walk, without allocating on the audio path.
    template <class Op> void cast(Op op) {
        for (size_t i = 0; i < listeners.size(); ++i)
            op(listeners[i]);
    }

    ListenerList listeners;
};

// Receives the entries of a librarian bank, one patch at a time.
class CRepositoryBankWatchClient {
public:
    virtual ~CRepositoryBankWatchClient() = default;
    virtual void patchChanged(int position, const char* name) = 0;
};
