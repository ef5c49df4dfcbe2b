#include "editor/ELibrarianLink.h"

#include "librarian/RepositoryLists.h"
#include "model/Parameter.h"
#include "repository/ParamCurrentBank.h"
#include "repository/ParamCurrentPatch.h"
#include "repository/ParamCurrentPatchSaveAction.h"
#include "repository/ParamCurrentSelectedBank.h"
#include "repository/ParameterContextMenu.h"
#include "repository/RepositoryValueList.h"

#include <map>
#include <memory>
#include <mutex>

// The librarian's parameter classes sit below the editor and know nothing of it; the editor reaches
// them through small adapters. An adapter holds only the parameter's address and forwards, so one is
// kept per address for the life of the process: a later parameter of the same class at that address
// is served by it again (the class is checked at each lookup), and a list adapter whose kind no
// longer fits is replaced.
namespace {

class BankTableAdapter : public EBankTable {
public:
    explicit BankTableAdapter(CParamCurrentSelectedBank* table) : table_(table) {}

    CRepository* getTableRepository() const override { return table_->getRepository(); }
    int getWatchSlot() const override { return table_->getWatchSlot(); }
    void beginOperation() override { table_->beginOperation(); }
    void endOperation() override { table_->endOperation(); }
    void setSlotSelected(int slot, bool selected) override { table_->setSelected(slot, selected); }
    void setExchangeOnDrop(bool on) override { table_->setExchangeOnDrop(on); }
    bool getExchangeOnDrop() const override { return table_->getExchangeOnDrop(); }
    void copyPatchToSlot(int slot, const std::string& path) override { table_->copyPatchToSlot(slot, path); }
    void exchangePatchWithSlot(int slot, const std::string& path) override {
        table_->exchangePatchWithSlot(slot, path);
    }

private:
    CParamCurrentSelectedBank* table_;
};

// The librarian and list come from the parameter's bound value list, which the model attaches to
// the list the parameter's entries are; without one, the bank selection still names its librarian.
class ListAdapter : public ELibrarianListParameter {
public:
    ListAdapter(CParameter* parameter, Kind kind) : parameter_(parameter), kind_(kind) {}

    Kind getLibrarianKind() const override { return kind_; }
    CRepository* getListRepository() const override {
        if (CRepositoryValueListInstance* shown = shownList()) return shown->getRepository();
        if (auto* bank = dynamic_cast<CParamCurrentBank*>(parameter_)) return bank->getRepository();
        return nullptr;
    }
    int getValueListId() const override {
        CRepositoryValueListInstance* shown = shownList();
        return shown && shown->getRepository() ? shown->getListId() : -1;
    }
    bool createLibraryFile(const std::string& path) override {
        auto* save = dynamic_cast<CParamCurrentPatchSaveAction*>(parameter_);
        return save && save->createLibraryFile(path);
    }

private:
    CRepositoryValueListInstance* shownList() const {
        auto* list = dynamic_cast<CRepositoryValueList*>(parameter_->getBoundValueList());
        return list ? list->getSharedInstance() : nullptr;
    }

    CParameter* parameter_;
    Kind kind_;
};

class ContextMenuAdapter : public EContextMenuSource {
public:
    explicit ContextMenuAdapter(CParameterContextMenu* menu) : menu_(menu) {}

    bool setTarget(CParameter* target, int part) override { return menu_->setTarget(target, part); }
    bool isDirectMonitoring() const override { return menu_->isDirectMonitoring(); }

private:
    CParameterContextMenu* menu_;
};

template <class Adapter>
class AdapterTable {
public:
    // The adapter kept for `address`, made by `make` when there is none or `fits` rejects it.
    template <class Fits, class Make>
    Adapter* find(const void* address, Fits fits, Make make) {
        std::lock_guard<std::mutex> hold(lock_);
        std::unique_ptr<Adapter>& kept = adapters_[address];
        if (!kept || !fits(*kept)) kept = make();
        return kept.get();
    }
    template <class Make>
    Adapter* find(const void* address, Make make) {
        return find(address, [](const Adapter&) { return true; }, make);
    }

private:
    std::mutex lock_;
    std::map<const void*, std::unique_ptr<Adapter>> adapters_;
};

} // namespace

EBankTable* bankTableOf(CParameter* parameter) {
    if (auto* own = dynamic_cast<EBankTable*>(parameter)) return own;
    auto* table = dynamic_cast<CParamCurrentSelectedBank*>(parameter);
    if (!table) return nullptr;
    static AdapterTable<BankTableAdapter> adapters;
    return adapters.find(table, [&] { return std::make_unique<BankTableAdapter>(table); });
}

ELibrarianListParameter* librarianListOf(CParameter* parameter) {
    if (auto* own = dynamic_cast<ELibrarianListParameter*>(parameter)) return own;
    ELibrarianListParameter::Kind kind;
    if (dynamic_cast<CParamCurrentBank*>(parameter))
        kind = ELibrarianListParameter::kBankSelection;
    else if (dynamic_cast<CParamCurrentPatch*>(parameter))
        kind = ELibrarianListParameter::kPatchSelection;
    else if (dynamic_cast<CParamCurrentPatchSaveAction*>(parameter))
        kind = ELibrarianListParameter::kPatchSaveAction;
    else
        return nullptr;
    static AdapterTable<ListAdapter> adapters;
    return adapters.find(
        parameter,
        [&](const ListAdapter& kept) { return kept.getLibrarianKind() == kind; },
        [&] { return std::make_unique<ListAdapter>(parameter, kind); });
}

EContextMenuSource* contextMenuOf(CParameter* parameter) {
    if (auto* own = dynamic_cast<EContextMenuSource*>(parameter)) return own;
    auto* menu = dynamic_cast<CParameterContextMenu*>(parameter);
    if (!menu) return nullptr;
    static AdapterTable<ContextMenuAdapter> adapters;
    return adapters.find(menu, [&] { return std::make_unique<ContextMenuAdapter>(menu); });
}
