/*
 * Keeps lists of value texts per part and finds positions from values or typed text. addEntry and
 * clear first detach the list from tables it shares with other lists, then write the table common
 * to its parts once and any diverged part by itself. Added entries are also kept as records, which
 * become entry objects when getEntries first asks for them. When an entry's condition turns true,
 * the list writes its text into that part's instance, which copies its table first if anyone else
 * holds it, and then tells the listeners.
 */
#include "model/ValueList.h"

#include "model/Condition.h"
#include "model/TextNumber.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// A text of zeros and blanks alone comes back empty, which valueForTextLoose reads as position 0;
// "0.5" becomes ".5".
std::string stripLeadingZerosAndBlanks(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == '0' || s[i] == ' '))
        ++i;
    return s.substr(i);
}

// Lower case, "," as ".", no leading zeros or blanks: "1,5", "01.5" and "1.5" read alike.
std::string normaliseLoose(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == ',')
            c = '.';
    }
    return stripLeadingZerosAndBlanks(s);
}

} // namespace

CValueListInstance::CValueListInstance() : table(std::make_shared<Table>()) {
    table->positions.assign(kGrowStep, -1);
}

CValueListInstance::Table& CValueListInstance::own() {
    // Another part, another list or a shared content may hold the table too; then the write goes
    // to a copy and they keep reading the old one. The copy starts without a remembered
    // movesAValueBelow answer.
    if (table.use_count() > 1) table = std::make_shared<Table>(*table);
    return *table;
}

bool CValueListInstance::Table::set(int position, const std::string& text, int value) {
    if (position < 0 || position >= kMaxSize) return false;
    // Writing an entry can change the answer movesAValueBelow has stored here.
    movesBelow.store(0, std::memory_order_relaxed);
    size_t size = positions.size();
    // Only the position makes the table grow: position 130 gives 256 places, so value 200 fits and
    // value 256 is refused below, before any entry has changed.
    while (size <= static_cast<size_t>(position))
        size += kGrowStep;
    if (value >= static_cast<int>(size)) return false;
    if (size > positions.size()) positions.resize(size, -1);
    // Texts are kept up to the highest entry only; a position without one reads as empty.
    if (position > highest) {
        texts.resize(static_cast<size_t>(position) + 1);
        highest = position;
    }
    texts[static_cast<size_t>(position)] = text;
    // Position 5 with value -1 sets positions[5] to 5; with value 9 it sets positions[9] to 5 and
    // leaves positions[5] as it was. A later entry for the same value takes its place.
    positions[static_cast<size_t>(value < 0 ? position : value)] = position;
    return true;
}

bool CValueListInstance::setEntry(int position, const std::string& text, int value) {
    // A position out of range copies nothing.
    if (position < 0 || position >= kMaxSize) return false;
    return own().set(position, text, value);
}

void CValueListInstance::Table::clear() {
    movesBelow.store(0, std::memory_order_relaxed);
    texts.clear();
    std::fill(positions.begin(), positions.end(), -1);
    highest = -1;
}

void CValueListInstance::clear() {
    own().clear();
}

std::string CValueListInstance::textAt(int position) const {
    if (position < 0 || position >= static_cast<int>(table->texts.size())) return std::string();
    return table->texts[static_cast<size_t>(position)];
}

int CValueListInstance::positionOfValue(int value) const {
    if (value < 0 || value >= static_cast<int>(table->positions.size())) return -1;
    return table->positions[static_cast<size_t>(value)];
}

bool CValueListInstance::movesAValueBelow(int limit) const {
    limit = std::max(limit, 0);
    const int known = table->movesBelow.load(std::memory_order_relaxed);
    // Limit and answer share one number, so another thread cannot pair the limit of one call with
    // the answer of another. Limit 100 with a move is stored as 202: 201 / 2 gives back 100, and
    // the low bit of 201 says true.
    if (known != 0 && (known - 1) / 2 == limit) return ((known - 1) & 1) != 0;
    const std::vector<int>& positions = table->positions;
    const size_t end = std::min(positions.size(), static_cast<size_t>(limit));
    bool moves = false;
    for (size_t v = 0; v < end && !moves; ++v) {
        const int p = positions[v];
        // Value 3 at position 5 counts as moved for limit 10, but not for limit 4, which the
        // position lies beyond.
        moves = p >= 0 && p < limit && p != static_cast<int>(v);
    }
    // Keeps the doubled limit well inside an int; a larger limit is worked out anew at each call.
    if (limit < (1 << 29))
        table->movesBelow.store(2 * limit + (moves ? 1 : 0) + 1, std::memory_order_relaxed);
    return moves;
}

bool CValueListInstance::positionForText(const std::string& text, int& position) const {
    // The lowest position wins among equal texts, and an empty text matches the first gap. Without
    // a match, position is left untouched.
    for (int p = 0; p <= table->highest; ++p) {
        if (table->texts[static_cast<size_t>(p)] == text) {
            position = p;
            return true;
        }
    }
    return false;
}

bool CValueListInstance::valueForText(const std::string& text, int& position) const {
    if (text.empty()) return false;
    // Text goes before number: if position 0 shows "3", typing "3" yields 0 and not position 3.
    if (positionForText(text, position)) return true;
    int n;
    if (readDecimal(text, n) && n >= 0 && n <= table->highest) {
        position = n;
        return true;
    }
    return false;
}

bool CValueListInstance::valueForTextLoose(const std::string& text, int& position) const {
    if (text.empty()) return false;
    if (positionForText(text, position)) return true;
    // Lists show positive numbers with their sign.
    if (text[0] >= '0' && text[0] <= '9' && positionForText("+" + text, position)) return true;
    if (text == "0") {
        for (const char* word : {"<0>", "Off", "Disabled"})
            if (positionForText(word, position)) return true;
    } else if (text == "1") {
        for (const char* word : {"On", "Enabled"})
            if (positionForText(word, position)) return true;
    }
    std::string typed = normaliseLoose(text);
    // Typed zeros or blanks that matched nothing above mean the first position, provided the list
    // has an entry.
    if (typed.empty()) {
        if (table->highest < 0) return false;
        position = 0;
        return true;
    }
    for (int p = 0; p <= table->highest; ++p) {
        std::string entry = table->texts[static_cast<size_t>(p)];
        size_t plus = entry.find('+');
        if (plus != std::string::npos) entry.erase(plus, 1);
        entry = normaliseLoose(entry);
        // Entries that normalise to nothing are passed over, and the first one containing the
        // typed text wins, so "1" can find "10" when no exact text exists.
        if (!entry.empty() && entry.find(typed) != std::string::npos) {
            position = p;
            return true;
        }
    }
    int n;
    if (readDecimal(text, n) && n >= 0 && n <= table->highest) {
        position = n;
        return true;
    }
    return false;
}

CValueListEntry::~CValueListEntry() {
    if (condition) condition->removeListener(this);
}

void CValueListEntry::setCondition(CCondition* c) {
    // The old condition must still be alive here, as it must in the destructor, because both take
    // the entry off its listener list.
    if (condition) condition->removeListener(this);
    condition = c;
    if (condition) condition->addListener(this);
}

void CValueListEntry::conditionChanged(CCondition*, int part, bool state) {
    // A condition turning false takes nothing back: the text stays in the part until something
    // else writes that position.
    if (!state) return;
    cast([&](CNotificationListener* l) { l->valueListEntryChanged(this, part); });
}

CValueList::CValueList(std::string name) : name(std::move(name)) {
    makeInstances(std::make_shared<CValueListInstance::Table>());
    // The instances were made on one table, so sizing it through part 0 sizes it for the other
    // parts as well.
    own->table->positions.assign(CValueListInstance::kGrowStep, -1);
}

CValueList::CValueList(const std::shared_ptr<const Content>& content)
    : records(content->entries), name(content->name), highest(content->highest), tablesShared(true) {
    makeInstances(content->table);
}

void CValueList::makeInstances(const std::shared_ptr<CValueListInstance::Table>& table) {
    // One raw block holds the sixteen instances, so DestroyInstances has to run their destructors
    // itself before it frees the memory.
    auto* first = static_cast<CValueListInstance*>(::operator new(sizeof(CValueListInstance) * kParts));
    for (int i = 0; i < kParts; ++i)
        new (first + i) CValueListInstance(table);
    own.reset(first);
}

void CValueList::DestroyInstances::operator()(CValueListInstance* first) const {
    std::destroy_n(first, kParts);
    ::operator delete(first);
}

CValueList::~CValueList() {
    for (CValueListEntry* e : entries)
        delete e;
}

std::shared_ptr<const CValueList::Content> CValueList::share() {
    auto content = std::make_shared<Content>();
    content->name = name;
    content->highest = highest;
    content->table = instanceAt(0)->table;
    if (!records) records = std::make_shared<std::vector<EntryRecord>>();
    content->entries = records;
    tablesShared = true;
    return content;
}

void CValueList::ownTables() {
    if (!tablesShared) return;
    tablesShared = false;
    if (records) records = std::make_shared<std::vector<EntryRecord>>(*records);
    // A single shared instance needs no copy here, since its setEntry and clear go through own().
    if (instancesShared) return;
    const std::shared_ptr<CValueListInstance::Table> first = own->table;
    // One copy serves the parts that read part 0's table, so they go on sharing. Parts with a
    // different table are left alone; own() copies theirs if it is still held elsewhere.
    auto copy = std::make_shared<CValueListInstance::Table>(*first);
    for (int part = 0; part < kParts; ++part)
        if (own.get()[part].table == first) own.get()[part].table = copy;
}

void CValueList::shareOneInstance(CValueListInstance* one) {
    // From here on own is null, so code that reaches for own->table must test instancesShared
    // first.
    own.reset();
    shared = one;
    instancesShared = true;
}

void CValueList::clear() {
    for (CValueListEntry* e : entries)
        delete e;
    entries.clear();
    // Dropped before ownTables, which would otherwise copy shared records that are about to go.
    records.reset();
    highest = -1;
    ownTables();
    if (instancesShared) {
        if (shared) shared->clear();
        return;
    }
    const std::shared_ptr<CValueListInstance::Table> first = own->table;
    for (int part = 0; part < kParts; ++part) {
        CValueListInstance& i = own.get()[part];
        if (i.table == first) {
            // Clears the table directly; going through own() would see several holders and give
            // part 0 a copy of its own.
            if (part == 0) first->clear();
            continue;
        }
        i.clear();
    }
}

CValueListInstance* CValueList::getInstance(int part) const {
    if (part < 0 || part >= kParts) return nullptr;
    return instanceAt(part);
}

const std::vector<CValueListEntry*>& CValueList::getEntries() const {
    // The entries listen to nothing until they are made; the list hears them from then on.
    auto* self = const_cast<CValueList*>(this);
    // Starts after the objects already made, so entries added since the last call get theirs and
    // earlier pointers stay valid until clear.
    for (size_t i = entries.size(); records && i < records->size(); ++i) {
        const EntryRecord& record = (*records)[i];
        auto* entry = new CValueListEntry(record.text, record.value, record.index);
        entry->addListener(self);
        entries.push_back(entry);
    }
    return entries;
}

void CValueList::addEntry(int index, const std::string& text, int value) {
    ownTables();
    bool accepted = false;
    if (instancesShared) {
        accepted = shared && shared->setEntry(index, text, value);
    } else {
        // Parts that still read one table take the entry once, and keep reading one.
        const std::shared_ptr<CValueListInstance::Table> first = own->table;
        for (int part = 0; part < kParts; ++part) {
            CValueListInstance& i = own.get()[part];
            if (i.table == first) {
                if (part == 0) accepted = first->set(index, text, value) || accepted;
                continue;
            }
            // The call stands left of the ||, so this part is written even if an earlier one has
            // already accepted the entry.
            accepted = i.setEntry(index, text, value) || accepted;
        }
    }
    if (!accepted) return;
    if (index > highest) highest = index;
    if (!records) records = std::make_shared<std::vector<EntryRecord>>();
    records->push_back(EntryRecord{text, value, index});
}

void CValueList::valueListEntryChanged(CValueListEntry* entry, int part) {
    CValueListInstance* instance = getInstance(part);
    if (!entry || !instance) return;
    // Writes this part alone. Value -1 maps the entry's index to itself, whatever value the entry
    // was described with.
    instance->setEntry(entry->getIndex(), entry->getText(), -1);
    cast([&](CNotificationListener* l) { l->valueListChanged(this, part, entry->getIndex()); });
}
