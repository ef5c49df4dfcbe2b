// "Selected Bank" of a patch browser: which library or bank of REPLIST_LIBRARIES_AND_BANKS the
// browser shows, as a position of that list (its value list is the list's CRepositoryValueList, so
// its text is the bank's librarian path). A global parameter whose maximum follows the list; the
// position follows its entry when entries are inserted or removed before it. Setting it makes the
// partner table watch that bank.
#pragma once

#include "model/Parameter.h"
#include "model/RepositoryListNotificationListener.h"

#include <cstdint>

class CParamCurrentSelectedBank;
class CRepository;

class CParamCurrentBank : public CParameter, public CRepositoryListNotificationListener {
public:
    // repository: may be null (nothing is listened to then).
    explicit CParamCurrentBank(CRepository* repository);
    ~CParamCurrentBank() override;

    // Its own instance: the listeners hear that instance's change, then parameterValueChanged for
    // part 0, once.
    void instanceValueChanged(CParameterInstance* instance) override;

    void listChanged() override;
    void entryAdded(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryChanged(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryRemoved(int32_t list, CRepositoryNode* node, int32_t index) override;

    void setPartner(CParamCurrentSelectedBank* table) { partner = table; }
    CParamCurrentSelectedBank* getPartner() const { return partner; }
    CRepository* getRepository() const { return repository; }
    // The last position set.
    int32_t getSelectedPosition() const { return selectedPosition; }

private:
    void castContentChanged();

    CParamCurrentSelectedBank* partner = nullptr;
    CRepository* repository;
    int32_t selectedPosition = 0;
    int32_t lastRevision = 0;
};
