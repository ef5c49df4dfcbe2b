// The synth model: the tables of parameters, parameter sets, conditions, value lists and MIDI
// message templates by name, and the lists the device descriptions fill.
#pragma once

#include "model/HardwareInterface.h"
#include "model/MidiQueue.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class CCondition;
class CMidiMessage;
class CParameter;
class CParameterBank;
class CParameterInstance;
class CSoftknobManager;
class CValueList;

// A value the device gets for one parameter when it connects.
struct InitRecord {
    std::string name;                // full parameter name as described
    CParameter* parameter = nullptr; // null when the name is unknown
    int part = 0;                    // 0 for global entries, 0-based for per-part entries
    std::string value;               // value text
};

class CRemoteDevice : public CHardwareInterfaceListener, public CMidiQueue {
public:
    CRemoteDevice();
    ~CRemoteDevice() override;
    CRemoteDevice(const CRemoteDevice&) = delete;
    CRemoteDevice& operator=(const CRemoteDevice&) = delete;

    // The queue that parameters with a message send into. Routing to a device comes with the
    // device path; until then the bytes are refused.
    bool push(const uint8_t* data, uint32_t length, int time, int port) override;

    // Registering a name again replaces the table entry. The model owns every object it was ever
    // given, replaced ones included (they may still be members of a set or listeners elsewhere).
    void registerParameterBank(CParameterBank* bank);
    void registerParameter(const std::string& setName, CParameter* parameter);
    void registerCondition(CCondition* condition);
    void registerValueList(CValueList* list);
    void registerMidiMessage(CMidiMessage* message);

    // Null when the name is not in the table.
    CParameter* findParameter(const std::string& fullName) const;
    CParameterInstance* findParameterInstance(const std::string& fullName, int part) const;
    CParameterBank* findParameterBank(const std::string& name) const;
    // Null also for an empty name.
    CCondition* findCondition(const std::string& name) const;
    CValueList* findValueList(const std::string& name) const;
    CMidiMessage* findMidiMessage(const std::string& name) const;

    const std::map<std::string, CParameterBank*>& getBanks() const { return banks.table; }
    const std::map<std::string, CParameter*>& getParameters() const { return parameters.table; }
    const std::map<std::string, CCondition*>& getConditions() const { return conditions.table; }
    const std::map<std::string, CValueList*>& getValueLists() const { return valueLists.table; }
    const std::map<std::string, CMidiMessage*>& getMidiMessages() const { return messages.table; }

    std::vector<CParameter*>& getSectionParameters() { return sectionParameters; }
    std::vector<CParameterInstance*>& getPerformanceControls() { return performanceControls; }
    std::vector<InitRecord>& getGlobalInitialisations() { return globalInitialisations; }
    std::vector<InitRecord>& getPartInitialisations() { return partInitialisations; }
    CSoftknobManager* getSoftknobManager() const { return softknobManager.get(); }

    // Resource name of the synthesizer's own description (type "XML"); the editor's is fixed.
    const std::string& getDeviceDescriptionName() const { return deviceDescriptionName; }
    void setDeviceDescriptionName(const std::string& name) { deviceDescriptionName = name; }

private:
    template <class T> struct Table {
        std::map<std::string, T*> table;
        std::vector<std::unique_ptr<T>> owned;
        std::unordered_set<T*> ownedSet;

        void put(const std::string& key, T* object) {
            if (!object) return;
            if (ownedSet.insert(object).second) owned.emplace_back(object);
            table[key] = object;
        }
        T* find(const std::string& key) const {
            auto it = table.find(key);
            return it == table.end() ? nullptr : it->second;
        }
        void clear() {
            table.clear();
            ownedSet.clear();
            owned.clear();
        }
    };

    Table<CParameterBank> banks;
    Table<CParameter> parameters;
    Table<CCondition> conditions;
    Table<CValueList> valueLists;
    Table<CMidiMessage> messages;
    std::vector<CParameter*> sectionParameters;
    std::vector<CParameterInstance*> performanceControls;
    std::vector<InitRecord> globalInitialisations;
    std::vector<InitRecord> partInitialisations;
    std::unique_ptr<CSoftknobManager> softknobManager;
    std::string deviceDescriptionName = "remotedevice.xml";
};
