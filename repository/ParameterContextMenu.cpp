/*
 * Turns a clicked parameter and part into menu entries and runs the one chosen later. Each new
 * target goes through build, which picks a group of entries by the target's path or name and
 * appends them with add, so that text and action share one position. Setting the value with
 * sending brings that position to instanceValueChanged, which calls trigger on the entry's action:
 * the synth model, a bank table or this menu itself. Entries hold plain pointers taken at build
 * time, so the objects must still exist when an entry is chosen.
 */
#include "repository/ParameterContextMenu.h"

#include "librarian/Repository.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/VSTAutomation.h"
#include "model/ValueList.h"
#include "repository/ParamCurrentBank.h"
#include "repository/ParamCurrentSelectedBank.h"
#include "repository/PartPatches.h"

#include <algorithm>

namespace {

// The synth model's numbered actions the menu offers.
enum ModelAction {
    kModelNothing = 0,
    kModelRevert = 20,
    kModelSelect = 22,
    kModelLockPart = 23,
    kModelUnlockPart = 24,
    kModelUnlockAll = 25,
    kModelRandomizePattern = 37,
    kModelRandomizeVelocity = 38,
    kModelRandomizeLength = 39,
    kModelShiftRight = 40,
    kModelShiftLeft = 41,
    kModelResetPattern = 43,
    kModelFillUpPattern = 44,
};

const struct {
    const char* text;
    int action;
} kLockPresets[] = {{"Presets\tLock OSC", 26},         {"Presets\tLock Filter", 27},
                    {"Presets\tLock LFO", 28},         {"Presets\tLock Matrix", 29},
                    {"Presets\tLock Arpeggiator", 30}, {"Presets\tLock FX", 31}};

bool startsWith(const std::string& text, const char* head) {
    return text.rfind(head, 0) == 0;
}

} // namespace

CParameterContextMenu::CParameterContextMenu(CRemoteDevice* model, CVSTAutomation* map)
    : automation(map), remoteDevice(model) {}

// A null parameter leaves no target instance, and the build then adds no entries and returns
// false.
bool CParameterContextMenu::setTarget(CParameter* parameter, int part) {
    targetParameter = parameter;
    targetPart = part;
    targetInstance = parameter ? parameter->getInstance(part) : nullptr;
    return build();
}

bool CParameterContextMenu::setTargetInstance(CParameterInstance* instance) {
    targetInstance = instance;
    targetParameter = instance ? instance->getParameter() : nullptr;
    targetPart = instance ? instance->getPart() : 0;
    return build();
}

bool CParameterContextMenu::isDirectMonitoring() const {
    return targetParameter && targetParameter->getName() == "Direct Monitoring";
}

std::string CParameterContextMenu::getEntryText(int position) const {
    return position >= 0 && size_t(position) < texts.size() ? texts[size_t(position)] : std::string();
}

// The one place that appends, so list, entries and texts stay in step: entryCount is the index and
// the value of the new row before it is raised. Separators and greyed rows take a position too: in
// the lock menu the separator is position 5 and the first preset position 6.
void CParameterContextMenu::add(const std::string& text, CTriggeredAction* action, int type, int argument,
                                void* object) {
    if (CValueList* list = getBoundValueList()) list->addEntry(entryCount, text, entryCount);
    entries.push_back({action, type, object, argument});
    texts.push_back(text);
    ++entryCount;
}

// The model pointer is stored as it is now; without a model the entry gets a null action and does
// nothing when chosen.
void CParameterContextMenu::addModel(const std::string& text, int type, int argument, void* object) {
    add(text, remoteDevice, type, argument, object);
}

void CParameterContextMenu::addOwn(const std::string& text, int type, int argument, void* object) {
    add(text, this, type, argument, object);
}

// The first matching test decides, and the results of the builders are not used: a "Selected Bank"
// target without a partner table gives an empty menu and does not fall back to the automation
// entries.
bool CParameterContextMenu::build() {
    if (!automation) return false;
    entries.clear();
    texts.clear();
    clusterPaths.clear();
    entryCount = 0;
    // Only the current menu's texts are in the list.
    if (CValueList* list = getBoundValueList()) list->clear();
    if (targetParameter) {
        const std::string name = targetParameter->getName();
        const std::string path = targetParameter->buildPathName();
        if (startsWith(path, "Locks/")) {
            buildLockMenu();
        } else if (path == "OrvixControl/Global Section Lock Indicator" &&
                   targetParameter->getPosition(0) > 0) {
            addModel("Lock all Sections", kModelLockPart, targetPart);
            addModel("Unlock all Sections", kModelUnlockPart, targetPart);
            addModel("Unlock all Parts", kModelUnlockAll, 0);
        } else if (startsWith(path, "Arpeggiator User Pattern/")) {
            buildArpeggiatorMenu();
        } else if (name == "Name" && path == "Single Patch Name/Name") {
            buildPatchNameMenu();
        } else if (name == "Direct Monitoring") {
            buildMonitoringMenu();
        } else if (name == "Selected Bank") {
            buildBankMenu();
        } else {
            buildAutomationMenu();
        }
    }
    // The last position, not the count: the 12 lock entries give 11, an empty menu gives -1.
    max = entryCount - 1;
    if (CParameterInstance* instance = getInstance(0)) instance->setMax(entryCount - 1, 0);
    return entryCount > 0;
}

// The current state greys one of the first two entries: at position 1 they read "-GLock" and
// "Unlock Section", at 0 "Lock Section" and "-GUnlock Section". Their arguments stay 1 and 0
// either way.
void CParameterContextMenu::buildLockMenu() {
    const bool locked = targetInstance && targetInstance->getPosition() != 0;
    addOwn(locked ? "-GLock" : "Lock Section", kActionSetPosition, 1, targetInstance);
    addOwn(locked ? "Unlock Section" : "-GUnlock Section", kActionSetPosition, 0, targetInstance);
    addModel("Lock all Sections for this Part", kModelLockPart, targetPart);
    addModel("Unlock all Sections for this Part", kModelUnlockPart, targetPart);
    addModel("Unlock all Parts", kModelUnlockAll, 0);
    addOwn("-", kActionNone, 0, nullptr);
    for (const auto& preset : kLockPresets)
        addModel(preset.text, preset.action, targetPart);
}

void CParameterContextMenu::buildArpeggiatorMenu() {
    addModel("Shift Sequence to Right", kModelShiftRight, targetPart);
    addModel("Shift Sequence to Left", kModelShiftLeft, targetPart);
    addModel("Randomize Pattern", kModelRandomizePattern, targetPart);
    addModel("Randomize Velocity", kModelRandomizeVelocity, targetPart);
    addModel("Randomize Note Length", kModelRandomizeLength, targetPart);
    addModel("Fill Up Pattern", kModelFillUpPattern, targetPart);
    addModel("Reset Pattern", kModelResetPattern, targetPart);
}

bool CParameterContextMenu::buildPatchNameMenu() {
    if (!remoteDevice || !PartPatches::hasPrevious(*remoteDevice, targetPart)) return false;
    addModel("Revert to " + PartPatches::previousName(*remoteDevice, targetPart), kModelRevert, targetPart);
    return true;
}

// Without an output parameter nothing is added at all, the direct monitor and priority entries
// included.
bool CParameterContextMenu::buildMonitoringMenu() {
    if (!remoteDevice) return false;
    const bool compact = remoteDevice->getModelId() == 1;
    CParameter* second =
        remoteDevice->findParameter(compact ? "Multi Part Parameter/gl Output Select Control2"
                                            : "Multi Part Parameter/Output Select Control2");
    CParameter* output =
        second && second->isEnabled(0)
            ? second
            : remoteDevice->findParameter(compact ? "Multi Part Parameter/gl Output Select Control3"
                                                  : "Multi Part Parameter/Output Select Control3");
    if (!output) return false;
    const int p = targetPart;
    const int current = output->getPosition(p);
    // getMax is itself a valid value, hence the inclusive end: with a maximum of 3 and the current
    // value 1 there are four entries and the second has the check mark. The value travels as the
    // argument, the part as the output's instance.
    for (int i = 0; i <= output->getMax(p); ++i) {
        const std::string text = output->textForValue(p, i);
        addModel(i == current ? "-C" + text : text, kModelSelect, i, output->getInstance(p));
    }
    CParameter* monitoring = remoteDevice->findParameter("OrvixControl/Direct Monitoring");
    // The argument is the opposite of the current position, so choosing the entry toggles the
    // switch.
    if (CParameterInstance* instance = monitoring ? monitoring->getInstance(p) : nullptr) {
        addModel("-", kModelNothing, 0);
        if (instance->getPosition() != 0)
            addOwn("-CDirect Monitor", kActionSetPosition, 0, instance);
        else
            addOwn("Direct Monitor", kActionSetPosition, 1, instance);
    }
    if (CParameter* priority = remoteDevice->findParameter("Multi Part Bits/Voice Steal Priority")) {
        CParameterInstance* instance = priority->getInstance(p);
        // Values below 1 count as Low. The reset entry sends 0, which is Low, to each part, and
        // passes the parameter itself where the other two pass an instance, because trigger casts
        // by code.
        const bool low = priority->getValue(p) < 1;
        addModel("-", kModelNothing, 0);
        addOwn(low ? "Part Priority\tHigh" : "Part Priority\t-CHigh", kActionSetPosition, 1, instance);
        addOwn(low ? "Part Priority\t-CLow" : "Part Priority\tLow", kActionSetPosition, 0, instance);
        addOwn("Part Priority\t-", kActionNone, 0, nullptr);
        addOwn("Part Priority\tReset all Priorities", kActionResetParts, 0, priority);
    }
    return true;
}

bool CParameterContextMenu::buildBankMenu() {
    auto* bank = dynamic_cast<CParamCurrentBank*>(targetParameter);
    CParamCurrentSelectedBank* table = bank ? bank->getPartner() : nullptr;
    if (!table) return false;
    CRepository* repository = table->getRepository();
    const int watch = table->getWatchSlot();
    const int selected = table->countSelected();
    const int kind = table->getBankKind();
    // The watch slot is -1 without a librarian, so it is tested before it is passed on.
    const bool writable = repository && watch >= 0 && repository->isWatchedBankWritable(watch);
    if (repository && repository->hasQueuedWatchTransfers())
        add("Undo last operation", table, CParamCurrentSelectedBank::kActionUndo, 0, nullptr);
    if (kind == CParamCurrentSelectedBank::kKindFile && selected >= 1 && writable)
        add("Delete selection", table, CParamCurrentSelectedBank::kActionClearSelection, 0, nullptr);
    if (kind == CParamCurrentSelectedBank::kKindDevice)
        add("Download entire bank from Orvix NX", table, CParamCurrentSelectedBank::kActionDownloadBank, 0,
            nullptr);
    if (kind == CParamCurrentSelectedBank::kKindSearch && selected == 1) {
        const std::string paths = table->getPatchClusterPaths(table->firstSelectedSlot());
        size_t from = 0;
        // Splits at CR and skips empty pieces. With "A/001 x", a CR and "A/002 y" the CR is at 7,
        // the next search starts at 8 and finds none, and the rest becomes the second path. The
        // loop must stop at npos, as npos + 1 would wrap to 0 and start over.
        while (from <= paths.size()) {
            const size_t cr = paths.find('\r', from);
            const std::string path =
                paths.substr(from, cr == std::string::npos ? std::string::npos : cr - from);
            if (!path.empty()) {
                // An entry carries a number, not a text, so the path is stored first and its index
                // passed. The index holds until the next build empties clusterPaths.
                clusterPaths.push_back(path);
                addOwn("Originals\t" + path, kActionClusterPatch, int(clusterPaths.size()) - 1, table);
            }
            if (cr == std::string::npos) break;
            from = cr + 1;
        }
    }
    if (writable) {
        // One selected slot leaves nothing to order within a selection, so 0 or 1 selected slots
        // offer the sort of the whole bank.
        if (selected < 2)
            add("Sort alphabetically", table, CParamCurrentSelectedBank::kActionSortBank, 0, nullptr);
        else
            add("Sort selection alphabetically", table, CParamCurrentSelectedBank::kActionSortSelection, 0,
                nullptr);
    }
    if (remoteDevice && remoteDevice->anySectionLocked()) {
        addInert("-");
        addModel("Unlock all parts", kModelUnlockAll, 0);
    }
    return entryCount > 0;
}

bool CParameterContextMenu::buildAutomationMenu() {
    if (!automation->getStateFlag()) return false;
    if (!targetInstance || !targetInstance->isAutomatable()) {
        addInert("-GThis parameter cannot be automated");
        return true;
    }
    // Instances are compared by pointer, so the same parameter bound for another part does not
    // count as bound.
    bool bound = false;
    for (int slot = 0; slot < CVSTAutomation::kSlots && !bound; ++slot)
        bound = automation->getInstance(slot) == targetInstance;
    const std::string shown = " \"" + targetInstance->getDisplayName() + "\" to Automation";
    addOwn((bound ? "-GAdd" : "Add") + shown, kActionAutomationAdd, -1, targetInstance);
    addOwn(bound ? "Remove from Automation Set" : "-GRemove from Automation Set", kActionAutomationRemove, -1,
           targetInstance);
    addInert("-");
    bool any = false;
    // Lists the bound slots of all parts, one submenu for each part, with part 0 shown as "Part
    // #1". The slot number is the argument, so choosing an entry puts the target into that slot.
    for (int slot = 0; slot < CVSTAutomation::kSlots; ++slot) {
        CParameterInstance* other = automation->getInstance(slot);
        if (!other || !other->getParameter()) continue;
        any = true;
        addOwn("Part #" + std::to_string(other->getPart() + 1) + "\t" +
                   other->getParameter()->getAltPathName(),
               kActionAutomationMove, slot, targetInstance);
    }
    if (!any) addInert("-GNo further automation on this part");
    return true;
}

// A change without sending runs nothing. A position beyond the entries is ignored, which also
// covers an empty menu.
void CParameterContextMenu::instanceValueChanged(CParameterInstance* instance) {
    if (!instance || instance->getParameter() != this || !instance->getLastSend()) return;
    const int position = instance->getPosition();
    if (position < 0 || size_t(position) >= entries.size()) return;
    // The action may build the menu anew.
    const Entry entry = entries[size_t(position)];
    if (entry.action) entry.action->trigger(entry.type, 0, entry.argument, entry.object);
}

// The object arrives without a type, so the code decides the cast: a parameter instance for the
// automation and position actions, a parameter for the reset, a bank table for the cluster patch.
// A new entry has to pass exactly the type its case casts to.
void CParameterContextMenu::trigger(int code, int, int argument, void* object) {
    switch (code) {
    case kActionAutomationAdd:
    case kActionAutomationMove:
        if (!automation || !object) return;
        automation->bind(argument, static_cast<CParameterInstance*>(object));
        refreshHostDisplay();
        break;
    case kActionAutomationRemove:
        if (!automation || !object) return;
        // The slot is asked from the instance at this moment; the entry's own argument is -1 and
        // is not used. A negative index means there is nothing to release.
        if (const int slot = static_cast<CParameterInstance*>(object)->getAutomationIndex(); slot >= 0)
            automation->bind(slot, nullptr);
        refreshHostDisplay();
        break;
    case kActionClusterPatch:
        selectClusterPatch(argument, object);
        break;
    case kActionSetPosition:
        if (object) static_cast<CParameterInstance*>(object)->setPosition(argument, true);
        break;
    case kActionResetParts:
        if (object)
            for (int part = 0; part < kParts; ++part)
                static_cast<CParameter*>(object)->setValue(part, 0, true);
        break;
    default:
        break;
    }
}

void CParameterContextMenu::refreshHostDisplay() {
    // Every slot has the map's listeners.
    if (CVSTAutomationObject* slot = automation->getSlot(0))
        for (CNotificationListener* listener : slot->getListeners())
            listener->displayChanged();
}

// Reads digits after the last slash until another character ends them: "Bank/007 Name" goes 0, 0,
// 7 and gives 7, "Bank/128 Name" reaches 128 and gives -1. n starts at -1 to tell "no digit" from
// slot 0. The cap at 1000 keeps a long run of digits from overflowing int and still lies above the
// last slot.
int CParameterContextMenu::slotOfPatchPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    int n = -1;
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') break;
        n = std::min((n < 0 ? 0 : n) * 10 + (path[i] - '0'), 1000);
    }
    return n < CParamCurrentSelectedBank::kSlots ? n : -1;
}

// For "Lib/Bank/007 Name" it selects slot 7 and hands "Lib/Bank" to the partner bank. A path
// without a slash returns before the old selection is cleared.
void CParameterContextMenu::selectClusterPatch(int index, void* object) {
    auto* table = static_cast<CParamCurrentSelectedBank*>(object);
    if (!table || index < 0 || size_t(index) >= clusterPaths.size()) return;
    // A copy, because changing the bank may lead to a new build, which empties clusterPaths.
    const std::string path = clusterPaths[size_t(index)];
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return;
    table->clearSelection();
    // A number that names no slot selects none.
    if (const int slot = slotOfPatchPath(path); slot >= 0) table->setSelected(slot, true);
    if (CParamCurrentBank* bank = table->getPartner()) bank->setValueFromTextUser(0, path.substr(0, slash));
}
