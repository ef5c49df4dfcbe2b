// "OrvixControl/Context Menu": the menu a right click on an editor control opens, built as a
// parameter. setTarget or setTargetInstance builds the entries for the clicked parameter and part;
// the value list (the bound "Context Menu List", emptied at each build) holds their texts at their
// positions, the parameter's maximum is the last position, and setting the value with sending runs
// the chosen entry's action.
//
// Texts follow the editor menu's conventions: "-C" shows a check mark, "-G" greys the entry (both
// prefixes are not shown), a lone "-" is a separator, "<submenu>\t<text>" puts the entry into that
// submenu. The first rule that matches the target decides the menu:
//   "Locks/..."                                 lock and unlock switches, presets (12 entries)
//   "OrvixControl/Global Section Lock Indicator" on: lock, unlock all
//   "Arpeggiator User Pattern/..."              the pattern tools (7 entries)
//   "Single Patch Name/Name"                    revert to the patch held before the last load
//   "Direct Monitoring"                         output choice, direct monitor, part priority
//   "Selected Bank"                             the partner table's bank operations
//   anything else                               the host automation assignment (with the
//                                               automation map's state flag set)
//
// Actions are the synth model's numbered actions, a bank table's, or the menu's own: 2 bind the
// target to a host slot (the argument, -1 for the lowest free one), 3 release its slot, 4 move it
// to slot `argument` (2, 3 and 4 then ask the host to refresh its parameter display), 32 select the
// patch of a search-result cluster's member path, 35 set the position `argument` of an instance
// (sending), 36 reset a parameter to 0 for every part (sending).
#pragma once

#include "model/Parameter.h"
#include "model/TriggeredAction.h"

#include <cstdint>
#include <string>
#include <vector>

class CParameterInstance;
class CRemoteDevice;
class CVSTAutomation;

class CParameterContextMenu : public CParameter, public CTriggeredAction {
public:
    enum Action {
        kActionNone = 0,
        kActionAutomationAdd = 2,
        kActionAutomationRemove = 3,
        kActionAutomationMove = 4,
        kActionClusterPatch = 32,
        kActionSetPosition = 35,
        kActionResetParts = 36,
    };
    struct Entry {
        CTriggeredAction* action = nullptr; // null: the entry does nothing
        int type = 0;
        void* object = nullptr;
        int argument = 0;
    };

    // model: its numbered actions and parameters; automation: its host automation map (while null
    // no menu is built). Either may be set later.
    CParameterContextMenu(CRemoteDevice* model = nullptr, CVSTAutomation* automation = nullptr);
    ~CParameterContextMenu() override = default;

    void setRemoteDevice(CRemoteDevice* model) { remoteDevice = model; }
    void setAutomation(CVSTAutomation* map) { automation = map; }

    // Build the menu for the parameter's instance of that part (or the instance given); true when
    // the menu has entries.
    bool setTarget(CParameter* parameter, int part);
    bool setTargetInstance(CParameterInstance* instance);
    bool isDirectMonitoring() const;

    // The menu's own instance: a change made with sending runs the entry at its position.
    void instanceValueChanged(CParameterInstance* instance) override;
    void trigger(int code, int flag, int argument, void* object) override;

    // The slot a patch path names by the number its last component starts with ("<bank>/007 Name"
    // names slot 7); -1 for a number outside 0..127 or none.
    static int slotOfPatchPath(const std::string& path);

    int getEntryCount() const { return entryCount; }
    const std::vector<Entry>& getEntries() const { return entries; }
    // The text at a position as built (with its prefixes); empty beyond the entries.
    std::string getEntryText(int position) const;
    const std::vector<std::string>& getClusterPaths() const { return clusterPaths; }
    CParameter* getTargetParameter() const { return targetParameter; }
    CParameterInstance* getTargetInstance() const { return targetInstance; }
    int getTargetPart() const { return targetPart; }

private:
    bool build();
    void add(const std::string& text, CTriggeredAction* action, int type, int argument, void* object);
    void addModel(const std::string& text, int type, int argument, void* object = nullptr);
    void addOwn(const std::string& text, int type, int argument, void* object);
    void addInert(const std::string& text) { add(text, nullptr, kActionNone, 0, nullptr); }
    void buildLockMenu();
    void buildArpeggiatorMenu();
    bool buildPatchNameMenu();
    bool buildMonitoringMenu();
    bool buildBankMenu();
    bool buildAutomationMenu();
    void selectClusterPatch(int index, void* table);
    void refreshHostDisplay();

    CParameterInstance* targetInstance = nullptr;
    CParameter* targetParameter = nullptr;
    int targetPart = -1;
    int entryCount = 0;
    std::vector<Entry> entries;
    std::vector<std::string> texts;
    CVSTAutomation* automation;
    CRemoteDevice* remoteDevice;
    std::vector<std::string> clusterPaths;
};
