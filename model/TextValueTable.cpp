/*
 * Keeps entries in their given order and translates between position, value and text. The
 * constructor copies the pairs and builds an index from value to position; text lookups scan the
 * entries for the first exact match.
 */
#include "model/TextValueTable.h"

CTextValueTable::CTextValueTable(std::string name, const TextValuePair* pairs) : name(std::move(name)) {
    for (const TextValuePair* p = pairs; p && p->text && p->text[0]; ++p)
        entries.emplace_back(p->text, p->value);
    buildIndex();
}

void CTextValueTable::buildIndex() {
    int highest = -1;
    for (const CTextValue& e : entries)
        if (e.getValue() > highest) highest = e.getValue();
    // One slot for each value from 0 to the highest: values 5, 2, 9 give ten slots, with index[2]
    // = 1. Gaps such as 3 hold position 0.
    index.assign(static_cast<size_t>(highest + 1), 0);
    for (size_t p = 0; p < entries.size(); ++p) {
        int v = entries[p].getValue();
        // Of entries that share a value, the last takes the slot.
        if (v >= 0) index[static_cast<size_t>(v)] = static_cast<int>(p); // negative values have no slot
    }
}

std::string CTextValueTable::textAt(int position) const {
    if (position < 0 || position >= getCount()) return std::string();
    return entries[static_cast<size_t>(position)].getText();
}

int CTextValueTable::valueAt(int position) const {
    if (position < 0 || position >= getCount()) return position;
    return entries[static_cast<size_t>(position)].getValue();
}

int CTextValueTable::positionOfValue(int value) const {
    // A value outside the index is returned as the position; textAt gives an empty text if that is
    // out of range too.
    if (value < 0 || value >= static_cast<int>(index.size())) return value;
    return index[static_cast<size_t>(value)];
}

bool CTextValueTable::valueForText(const std::string& text, int& value) const {
    for (const CTextValue& e : entries) {
        if (e.getText() == text) {
            value = e.getValue();
            return true;
        }
    }
    return false;
}

bool CTextValueTable::positionForText(const std::string& text, int& position) const {
    for (size_t p = 0; p < entries.size(); ++p) {
        if (entries[p].getText() == text) {
            position = static_cast<int>(p);
            return true;
        }
    }
    return false;
}
