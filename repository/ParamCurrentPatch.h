// "Current Patch": per part, a menu of every loadable single patch of the librarian
// (REPLIST_SINGLES_LOAD), preceded by the part's extra entries, which follow the synth model at the
// moment of each query. With R = 1 when the model holds the patch the part had before its last load
// (else 0) and H the part's recently used patches (0..10), the extras are E = R + H entries plus a
// separator when R + H > 0:
//   0          (R = 1) "Revert to "<name>""          reverts the part (the model's action 20)
//   R..R+H-1   "Recently Used/<position> <name>"     loads that recent patch (action 21)
//   E-1        "-"                                   does nothing
//   E+i        entry i of REPLIST_SINGLES_LOAD       loads that patch into the part
// A library patch goes through the parameter's MIDI queue (the model's host input) and joins the
// part's recently used patches. Choosing the same position again acts again.
#pragma once

#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RepositoryListNotificationListener.h"

#include <cstdint>
#include <string>

class CRemoteDevice;
class CRepository;

class CParamCurrentPatchInstance : public CParameterInstance {
public:
    CParamCurrentPatchInstance() = default;
    ~CParamCurrentPatchInstance() override = default;

    // A librarian path chooses that entry (after the extras); without a value list a number.
    void setValueFromText(const std::string& text, bool send) override;
    // A librarian path, else the exact text of an extra entry; nothing for another text.
    void setValueFromTextUser(const std::string& text) override;
    std::string textForValue(int position) const override;
    // The list's last position plus the extras.
    int getMax() const override;

    void setRemoteDevice(CRemoteDevice* model) { remoteDevice = model; }
    // The extra entries for this part now.
    int extraCount() const;
    // 1 when the part can be reverted, else 0.
    int revertCount() const;
    int recentCount() const;

private:
    CRemoteDevice* remoteDevice = nullptr;
    mutable std::string revertText;
};

class CParamCurrentPatch : public CParameter, public CRepositoryListNotificationListener {
public:
    static constexpr int kActionRevert = 20;
    static constexpr int kActionRecentPatch = 21;

    // model and repository: may be null (nothing is loaded or listened to then).
    CParamCurrentPatch(CRemoteDevice* model, CRepository* repository);
    ~CParamCurrentPatch() override;

    InstanceBlock createInstances(size_t count) override {
        return InstanceBlock::make<CParamCurrentPatchInstance>(count);
    }
    // The part's chosen entry acts; the listeners then hear parameterValueChanged for the part.
    void instanceValueChanged(CParameterInstance* instance) override;
    // Gives every instance the model.
    void setRemoteDevice(CRemoteDevice* model);

    void entryAdded(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryChanged(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryRemoved(int32_t list, CRepositoryNode* node, int32_t index) override;
    void listChanged() override;

private:
    // Counts the list's entries; the parts hear of it at the list's change.
    void followList(int change);
    bool contentPending = false;

    CRemoteDevice* remoteDevice;
    CRepository* repository;
};
