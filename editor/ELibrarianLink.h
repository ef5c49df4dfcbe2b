// What the editor's patch tables and menus need of the librarian's own parameters: the bank table
// ("Current Bank Table") with its bank watch, selection flags and drop operations, and the
// parameters whose values are the entries of a librarian list ("Selected Bank", "Current Patch",
// "Current Patch Save Action"), and the context menu parameter. The parameter classes live above
// the librarian; bankTableOf, librarianListOf and contextMenuOf find what a given parameter offers:
// the parameter itself when it implements the interface, else an adapter over the librarian's
// parameter classes (CParamCurrentSelectedBank; CParamCurrentBank, CParamCurrentPatch,
// CParamCurrentPatchSaveAction; CParameterContextMenu), null for any other parameter.
#pragma once

#include <string>

class CParameter;
class CRepository;

class EBankTable {
public:
    virtual ~EBankTable() = default;
    // The librarian and the bank watch the table reaches its bank through.
    virtual CRepository* getTableRepository() const = 0;
    virtual int getWatchSlot() const = 0;
    // Changes of bank contents run between these (nested; the outermost end saves).
    virtual void beginOperation() = 0;
    virtual void endOperation() = 0;
    // The table's own selection flags of slots 0..127 (others are ignored).
    virtual void setSlotSelected(int slot, bool selected) = 0;
    // Set while a drag of this table's cells runs: a drop on the same table exchanges patches.
    virtual void setExchangeOnDrop(bool on) = 0;
    virtual bool getExchangeOnDrop() const = 0;
    // One dropped librarian path to a slot (line feeds in the path are ignored).
    virtual void copyPatchToSlot(int slot, const std::string& path) = 0;
    virtual void exchangePatchWithSlot(int slot, const std::string& path) = 0;
};

class ELibrarianListParameter {
public:
    enum Kind { kBankSelection, kPatchSelection, kPatchSaveAction };
    virtual ~ELibrarianListParameter() = default;
    virtual Kind getLibrarianKind() const = 0;
    virtual CRepository* getListRepository() const = 0;
    // The librarian list the parameter's value list reads.
    virtual int getValueListId() const = 0;
    // A save action writes a new empty patch library at the path and lists it; false otherwise.
    virtual bool createLibraryFile(const std::string& path) { return false; }
};

// The parameter behind the editor's context menu ("OrvixControl/Context Menu"): pointed at the
// clicked parameter and part it builds its entries as its value texts.
class EContextMenuSource {
public:
    virtual ~EContextMenuSource() = default;
    // False when there is nothing to offer.
    virtual bool setTarget(CParameter* target, int part) = 0;
    // The target is "Direct Monitoring": the menu shows check marks.
    virtual bool isDirectMonitoring() const = 0;
};

EBankTable* bankTableOf(CParameter* parameter);
ELibrarianListParameter* librarianListOf(CParameter* parameter);
EContextMenuSource* contextMenuOf(CParameter* parameter);
