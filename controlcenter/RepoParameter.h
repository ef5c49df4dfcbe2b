// The ROM page's patch browser parameter: the 128 patch names of one ROM bank of the librarian,
// read through the bridge's bank watch whenever the target bank changes. No bank selected: no names.
#pragma once

#include "controlcenter/Parameter.h"
#include "model/MidiMemoryQueue.h"

class CRepository;

namespace Ardent {

class RepoParameter : public LogicEngine::Parameter {
public:
    static constexpr int kPatches = 128;

    RepoParameter() = default;

    // The repository and bank watch the names come from (none: nothing to read).
    void attach(CRepository* repository, int watch);
    // `v` is the target value, ROM bank v - 1 (librarian bank v + 3); above 26 or negative forgets
    // the bank. Flips the value so that the browser redraws.
    void selectBank(int v);
    void forgetBank() { selectedBank_ = -1; }
    int selectedBank() const { return selectedBank_; }
    // Name slot `index` (10 characters), or null without a bank or outside 0..127.
    const char* getPatchName(int instance, int index) const;
    // The browser reads the names as the list texts.
    const char* getListText(int n) override {
        const char* name = getPatchName(0, n);
        return name ? name : "";
    }

private:
    CMidiMemoryQueue queue_;
    int selectedBank_ = -1;
    CRepository* repository_ = nullptr;
    int watch_ = -1;
    char names_[kPatches][11] = {};
};

} // namespace Ardent
