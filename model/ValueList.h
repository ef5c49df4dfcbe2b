// Named lists of value texts from the device description, one instance per part so that a part's
// text for a position can differ, plus the entries as they were described.
#pragma once

#include "model/NotificationCaster.h"

#include <atomic>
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
    // True when some value below `limit` has an entry at a position below `limit` other than its
    // own: one pass over the table, for the instances that need a remap only then.
    bool movesAValueBelow(int limit) const;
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
        Table() = default;
        Table(const Table& other) : texts(other.texts), positions(other.positions), highest(other.highest) {}

        std::vector<std::string> texts; // up to the highest entry
        std::vector<int> positions;     // by value; grown in steps of kGrowStep
        int highest = -1;
        // movesAValueBelow's answer for one limit (2 * limit + answer + 1; 0: none yet): the parts
        // and models that share a table ask it alike, some 9,000 times at an open.
        mutable std::atomic<int> movesBelow{0};

        bool set(int position, const std::string& text, int value);
        void clear();
    };

    // The parts of a list read one table until a part writes its own text (copy on write): a
    // model's sixteen parts would otherwise hold sixteen copies of every list, and the models of
    // a process one copy each of every described list.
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

    // An entry as it was added.
    struct EntryRecord {
        std::string text;
        int value;
        int index;
    };
    // What a list holds, to be shared by the lists made from it (every model of a process reads
    // the same description): their parts read its table and entries until one of them writes,
    // which then copies. Nothing writes a content once it is shared.
    struct Content {
        std::string name;
        std::shared_ptr<CValueListInstance::Table> table;
        std::shared_ptr<std::vector<EntryRecord>> entries;
        int highest = -1;
    };

    explicit CValueList(std::string name);
    // A list as `content` holds it: every part reads its table.
    explicit CValueList(const std::shared_ptr<const Content>& content);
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
    // The entries' objects are made when first asked for: a model's lists hold thousands of
    // entries, and what it reads of them is their texts, which the instances hold.
    const std::vector<CValueListEntry*>& getEntries() const;
    // This list's name, entries and part 0's table, for lists made from it; from now on this
    // list, too, copies them before it writes.
    std::shared_ptr<const Content> share();

protected:
    // For a list whose parts all show one instance that the derived list owns: the list's own
    // instances go, every part gets `shared`, and the list deletes none of them.
    void shareOneInstance(CValueListInstance* shared);

private:
    // Before a write through the list: the parts that read a shared table get a copy of it, one
    // for all of them, and a shared entry table is copied.
    void ownTables();

    struct DestroyInstances {
        void operator()(CValueListInstance* first) const;
    };
    // Part p's instance: the one shared one, else entry p of the list's own sixteen, made in one
    // block (a model holds hundreds of lists).
    CValueListInstance* instanceAt(int part) const { return instancesShared ? shared : own.get() + part; }
    // Makes the sixteen own instances, each reading `table`.
    void makeInstances(const std::shared_ptr<CValueListInstance::Table>& table);

    std::unique_ptr<CValueListInstance, DestroyInstances> own;
    CValueListInstance* shared = nullptr;
    mutable std::vector<CValueListEntry*> entries;
    std::shared_ptr<std::vector<EntryRecord>> records;
    std::string name;
    int highest = -1;
    bool instancesShared = false;
    // The parts' table and the records are a content's (or were shared by share()).
    bool tablesShared = false;
};
