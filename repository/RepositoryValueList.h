// A value list whose entries are one librarian list, read live: the count and the texts come from
// the librarian at the moment they are asked for (a position shows the entry's full librarian
// path), and a text is turned back into a position by the librarian's path lookup, so that a stored
// path finds its entry again after entries were added before it. All 16 parts see one shared
// instance. Both the list and its instance listen to the librarian list and unregister when they
// go; the librarian must outlive them.
#pragma once

#include "model/RepositoryListNotificationListener.h"
#include "model/ValueList.h"

#include <cstdint>
#include <string>

class CRepository;

class CRepositoryValueListInstance : public CValueListInstance, public CRepositoryListNotificationListener {
public:
    static constexpr const char* kNoEntry = "(*error*)";

    CRepositoryValueListInstance() = default;
    ~CRepositoryValueListInstance() override = default;

    // Texts come from the librarian: nothing is stored.
    bool setEntry(int position, const std::string& text, int value) override { return false; }
    // The entry's librarian path; kNoEntry for a position without an entry.
    std::string textAt(int position) const override;
    int positionOfValue(int value) const override { return value; }
    // False for an empty text and for a text that is not the path of an entry of the list.
    bool valueForText(const std::string& text, int& position) const override;
    bool positionForText(const std::string& text, int& position) const override {
        return valueForText(text, position);
    }
    bool valueForTextLoose(const std::string& text, int& position) const override {
        return valueForText(text, position);
    }
    // The librarian's current entry count (its revision is noted).
    int getCount() const override;
    void clear() override {}

    void entryAdded(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryRemoved(int32_t list, CRepositoryNode* node, int32_t index) override;

    void setSource(CRepository* repository, int32_t list);
    CRepository* getRepository() const { return repository; }
    int32_t getListId() const { return listId; }

private:
    CRepository* repository = nullptr;
    int32_t listId = 0;
    mutable int32_t revision = 0;
    mutable int32_t count = 0;
};

class CRepositoryValueList : public CValueList, public CRepositoryListNotificationListener {
public:
    explicit CRepositoryValueList(std::string name);
    ~CRepositoryValueList() override;

    // Shows the librarian's list `list`. The first librarian attached is kept and listened to,
    // which replays the list's entries.
    void attach(CRepository* repository, int32_t list);
    int getCount() const override { return shared->getCount(); }
    CRepositoryValueListInstance* getSharedInstance() const { return shared; }

    void listChanged() override;
    void entryAdded(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryChanged(int32_t list, CRepositoryNode* node, int32_t index, int32_t value) override;
    void entryRemoved(int32_t list, CRepositoryNode* node, int32_t index) override;

private:
    CRepositoryValueListInstance* shared;
    CRepository* repository = nullptr;
    int32_t listId = 0;
    int32_t count = 0;
};
