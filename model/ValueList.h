// Named lists of value texts from the device description, one instance per part so that a part's
// text for a position can differ, plus the entries as they were described.
#pragma once

#include "model/NotificationCaster.h"

#include <memory>
#include <string>
#include <vector>

class CCondition;

class CValueListInstance : public CNotificationCaster {
public:
    static constexpr int kGrowStep = 128;
    // Positions and values beyond this are refused rather than grown into.
    static constexpr int kMaxSize = 65536;

    CValueListInstance();
    ~CValueListInstance() override = default;

    // False, and nothing changes, when the position is negative or too large, or when the value
    // does not fit the (grown) position table.
    virtual bool setEntry(int position, const std::string& text, int value);
    // Empty text for a position outside the list.
    virtual std::string textAt(int position) const;
    // -1 for a value without an entry or outside the table.
    virtual int positionOfValue(int value) const;
    // Yields a position: exact text, else a number within 0..highest.
    virtual bool valueForText(const std::string& text, int& position) const;
    virtual bool positionForText(const std::string& text, int& position) const;
    // Typed input: exact, "+" prefixed, on/off words, then a case- and zero-insensitive fragment.
    virtual bool valueForTextLoose(const std::string& text, int& position) const;
    virtual int getCount() const { return table->highest + 1; }
    // Forgets every entry.
    virtual void clear();

private:
    friend class CValueList;

    struct Table {
        std::vector<std::string> texts; // up to the highest entry
        std::vector<int> positions;     // by value; grown in steps of kGrowStep
        int highest = -1;

        bool set(int position, const std::string& text, int value);
        void clear();
    };

    // The parts of a list read one table until a part writes its own text (copy on write): a
    // model's sixteen parts would otherwise hold sixteen copies of every list.
    explicit CValueListInstance(std::shared_ptr<Table> shared) : table(std::move(shared)) {}
    Table& own();

    std::shared_ptr<Table> table;
};

class CValueListEntry : public CNotificationCaster {
public:
    CValueListEntry(std::string text, int value, int index)
        : text(std::move(text)), value(value), index(index) {}
    ~CValueListEntry() override;

    void conditionChanged(CCondition* condition, int part, bool state) override;

    void setCondition(CCondition* condition);
    CCondition* getCondition() const { return condition; }
    const std::string& getText() const { return text; }
    int getValue() const { return value; }
    int getIndex() const { return index; }

private:
    CCondition* condition = nullptr;
    std::string text;
    int value;
    int index;
};

class CValueList : public CNotificationCaster {
public:
    static constexpr int kParts = 16;

    explicit CValueList(std::string name);
    ~CValueList() override;
    CValueList(const CValueList&) = delete;
    CValueList& operator=(const CValueList&) = delete;

    void valueListEntryChanged(CValueListEntry* entry, int part) override;

    virtual const std::string& getName() const { return name; }
    virtual int getCount() const { return highest + 1; }

    // value -1 maps the position to itself. An index the instances refuse adds nothing.
    void addEntry(int index, const std::string& text, int value);
    // Forgets every entry, in the list and in its instances.
    void clear();
    // Null for a part outside 0..15.
    CValueListInstance* getInstance(int part) const;
    const std::vector<CValueListEntry*>& getEntries() const { return entries; }

protected:
    // For a list whose parts all show one instance that the derived list owns: the list's own
    // instances go, every part gets `shared`, and the list deletes none of them.
    void shareOneInstance(CValueListInstance* shared);

private:
    std::vector<CValueListInstance*> instances;
    std::vector<CValueListEntry*> entries;
    std::string name;
    int highest = -1;
    bool instancesShared = false;
};
