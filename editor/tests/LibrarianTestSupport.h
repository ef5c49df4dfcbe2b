// The librarian's parameters as the patch tables see them, over a real librarian: "Current Bank
// Table" with its bank watch and "Selected Bank" naming the watched bank.
#pragma once

#include "editor/ELibrarianLink.h"
#include "librarian/Repository.h"
#include "librarian/RepositoryLists.h"
#include "librarian/SharedRepository.h"
#include "model/NotificationCaster.h"
#include "model/Parameter.h"

#include <map>
#include <string>

namespace edtest {

// "Current Bank Table" over a real librarian: the watch, its names, and the operations a table
// asks for; the outermost end of a change saves.
class BankTable : public CParameter, public EBankTable, public CRepositoryBankWatchClient {
public:
    explicit BankTable(CRepository& repository) : repository_(repository) {
        init("Current Bank Table", 0, 127, 0, false, 128);
        slot_ = repository_.addBankWatch(this);
    }
    ~BankTable() override { repository_.removeBankWatch(slot_); }

    std::string textForValue(int, int position) const override {
        auto it = names_.find(position);
        return it == names_.end() ? std::string() : it->second;
    }
    void patchChanged(int position, const char* name) override { names_[position] = name ? name : ""; }

    CRepository* getTableRepository() const override { return &repository_; }
    int getWatchSlot() const override { return slot_; }
    void beginOperation() override { ++depth_; }
    void endOperation() override {
        if (--depth_ == 0) repository_.saveModified();
    }
    void setSlotSelected(int, bool) override {}
    void setExchangeOnDrop(bool on) override { exchange_ = on; }
    bool getExchangeOnDrop() const override { return exchange_; }
    void copyPatchToSlot(int slot, const std::string& path) override {
        repository_.copyNodeToWatchedBank(slot_, slot, path);
    }
    void exchangePatchWithSlot(int slot, const std::string& path) override {
        repository_.swapWatchedPatchWithNode(slot_, slot, path);
    }

private:
    CRepository& repository_;
    int slot_ = -1;
    int depth_ = 0;
    bool exchange_ = false;
    std::map<int, std::string> names_;
};

// "Selected Bank": its value text is the watched bank's librarian path.
class SelectedBank : public CParameter {
public:
    explicit SelectedBank(std::string path) : path_(std::move(path)) { init("Selected Bank", 0, 0, 0, false, 1); }
    std::string getValueText(int) const override { return path_; }

private:
    std::string path_;
};

// The names stored in the library file `library` of the folder location "Libraries" over `folder`,
// read by a librarian of its own: slot -> name without its trailing blanks.
inline std::map<int, std::string> namesOnDisk(const std::string& folder, const std::string& library) {
    CSharedRepository shared;
    CRepository other(&shared);
    other.addLocation("Libraries", "file://" + folder, 4);
    BankTable watch(other);
    int index = -1;
    other.findListEntryIndex(REPLIST_LIBRARIES_AND_BANKS, 0, "Libraries/" + library, index);
    other.selectWatchedBank(watch.getWatchSlot(), index);
    std::map<int, std::string> names;
    for (int p = 0; p < 128; ++p) {
        std::string name = watch.textForValue(0, p);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (!name.empty() && other.isWatchedPatchLoaded(watch.getWatchSlot(), p)) names[p] = name;
    }
    return names;
}

} // namespace edtest
