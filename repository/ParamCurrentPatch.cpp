/*
 * Builds a menu for each part from two sources, a few entries computed from the synth model and
 * the entries of a repository list, and carries out the choice. The instance turns positions into
 * texts and texts into positions, asking the model for the counts on each call, so a position has
 * a meaning only together with the counts of that moment. The parameter's instanceValueChanged
 * uses the same counts to decide between revert, recent patch and list entry. List callbacks
 * adjust the maximum and leave telling the listeners to listChanged.
 */
#include "repository/ParamCurrentPatch.h"

#include "librarian/Repository.h"
#include "model/RemoteDevice.h"
#include "model/TextNumber.h"
#include "model/ValueList.h"
#include "repository/FirstBlock.h"
#include "repository/PartPatches.h"

// ---- the instance: a part's extra entries before the list ----

int CParamCurrentPatchInstance::revertCount() const {
    return remoteDevice && PartPatches::hasPrevious(*remoteDevice, part) ? 1 : 0;
}

int CParamCurrentPatchInstance::recentCount() const {
    return remoteDevice ? remoteDevice->getRecentPatchCount(part) : 0;
}

// The one added is the separator. With a revert entry and three recent patches this is 5: position
// 0 reverts, 1 to 3 are recent, 4 is the separator and 5 is list entry 0.
int CParamCurrentPatchInstance::extraCount() const {
    const int held = revertCount() + recentCount();
    return held > 0 ? held + 1 : 0;
}

// max counts list entries only, so the extras are added at each query and the result can change
// without any change of the list.
int CParamCurrentPatchInstance::getMax() const {
    return max + extraCount();
}

std::string CParamCurrentPatchInstance::textForValue(int position) const {
    const int revert = revertCount();
    const int recent = recentCount();
    const int extras = extraCount();
    if (position >= extras) return CParameterInstance::textForValue(position - extras);
    if (position < revert) {
        revertText = "Revert to \"" + PartPatches::previousName(*remoteDevice, part) + "\"";
        return revertText;
    }
    if (position < revert + recent) {
        int length = 0;
        // The index leaves out the revert entry, but the text shows the menu position: the first
        // recent patch reads 1 when the part can be reverted and 0 when it cannot.
        const uint8_t* dump = remoteDevice->getRecentPatch(part, position - revert, &length);
        return "Recently Used/" + std::to_string(position) + " " + PartPatches::name(dump, length);
    }
    return "-";
}

// With a value list, text it does not know changes nothing. Without one, the number is taken as a
// raw menu position, extras included.
void CParamCurrentPatchInstance::setValueFromText(const std::string& text, bool send) {
    int position;
    if (valueList) {
        if (valueList->valueForText(text, position)) setPosition(extraCount() + position, send);
    } else if (readDecimal(text, position)) {
        setPosition(position, send);
    }
}

void CParamCurrentPatchInstance::setValueFromTextUser(const std::string& text) {
    int position;
    if (valueList && valueList->valueForText(text, position)) {
        setValueUser(extraCount() + position);
        return;
    }
    // Reached when the list does not know the text. The labels are made afresh for the comparison,
    // so a recent patch matches only with the position and name it has now.
    const int extras = extraCount();
    for (int i = 0; i < extras; ++i)
        if (textForValue(i) == text) {
            setValueUser(i);
            return;
        }
}

// ---- the parameter ----

CParamCurrentPatch::CParamCurrentPatch(CRemoteDevice* model, CRepository* r)
    : remoteDevice(model), repository(r) {
    init("Current Patch", 0, 1, 0, true, -1);
    // Counted up by the replay of the list's entries.
    max = -1;
    setRemoteDevice(model);
    // Comes after max = -1, because the replay calls entryAdded, which counts from there.
    if (repository) repository->addListListener(REPLIST_SINGLES_LOAD, this);
}

CParamCurrentPatch::~CParamCurrentPatch() {
    if (repository) repository->removeListListener(REPLIST_SINGLES_LOAD, this);
}

void CParamCurrentPatch::setRemoteDevice(CRemoteDevice* model) {
    remoteDevice = model;
    for (CParameterInstance* instance : instances)
        if (auto* patch = dynamic_cast<CParamCurrentPatchInstance*>(instance)) patch->setRemoteDevice(model);
}

void CParamCurrentPatch::instanceValueChanged(CParameterInstance* instance) {
    auto* chosen = dynamic_cast<CParamCurrentPatchInstance*>(instance);
    if (!chosen) return;
    sendFlag = instance->getLastSend();
    const int position = instance->getValue();
    const int part = instance->getPart();
    // The counts are taken before anything is loaded, since addRecentPatch below can change them
    // and the position was chosen in the old layout.
    const int revert = chosen->revertCount();
    const int recent = chosen->recentCount();
    const int extras = chosen->extraCount();
    if (extras > 0 && position == 0 && revert == 1) {
        if (remoteDevice) remoteDevice->trigger(kActionRevert, 1, part, nullptr);
    } else if (extras > 0 && position < extras) {
        // The separator names no patch.
        const int index = position - revert;
        // With a revert entry and three recent patches the separator is position 4, index 3, which
        // fails this test.
        if (remoteDevice && index < recent) remoteDevice->trigger(kActionRecentPatch, 1, index, instance);
    } else if (remoteDevice && repository && getMidiQueue()) {
        const int index = position - extras;
        PartPatches::resetLinks(*remoteDevice, part);
        repository->loadListSingle(index, part, getMidiQueue(), true);
        FirstBlock copy;
        // The entry is fetched a second time into a local block, because the recent list needs its
        // bytes and the first load went to the MIDI queue. An entry that yields no block is not
        // remembered.
        repository->loadListSingle(index, part, &copy, false);
        if (copy.held()) remoteDevice->addRecentPatch(part, copy.data(), copy.length());
    }
    cast([&](CNotificationListener* l) { l->parameterValueChanged(this, part); });
    // This is what lets a second choice of the same position count as a new one.
    instance->setForceResend(true);
}

// A change of 0 means an entry was altered in place: the maximum stays, but the texts may differ,
// so the content is still marked as pending.
void CParamCurrentPatch::followList(int change) {
    max += change;
    contentPending = true;
    for (int part = 0; part < kParts; ++part)
        if (CParameterInstance* instance = getInstance(part)) {
            if (change) instance->setMax(max, 0);
        }
}

// However many entries one change of the list moved, each part hears of it once.
void CParamCurrentPatch::listChanged() {
    if (!contentPending) return;
    contentPending = false;
    for (int part = 0; part < kParts; ++part)
        if (CParameterInstance* instance = getInstance(part))
            cast([&](CNotificationListener* l) { l->parameterContentChanged(this, instance->getPart()); });
}

void CParamCurrentPatch::entryAdded(int32_t, CRepositoryNode*, int32_t, int32_t) {
    followList(+1);
}

void CParamCurrentPatch::entryChanged(int32_t, CRepositoryNode*, int32_t, int32_t) {
    followList(0);
}

void CParamCurrentPatch::entryRemoved(int32_t, CRepositoryNode*, int32_t) {
    followList(-1);
}
