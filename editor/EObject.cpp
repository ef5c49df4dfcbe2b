/*
 * Keeps named attributes in one map per kind and moves them to and from XML elements. Set calls
 * declare a name or overwrite it, while update calls change only declared names; reading relies on
 * this, running declareAttributes first and ignoring what it does not know. Enums, strings and
 * booleans are read from XML attributes, colours and rectangles from child elements. The element's
 * name is held as the string "Type", which the constructor puts in place and whose changes raise a
 * revision counter.
 */
#include "editor/EObject.h"

#include "base/XmlHelpers.h"
#include "model/TextValueTable.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

const xmlChar* xml(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// The attribute's text; false when absent.
bool getProp(xmlNodePtr element, const std::string& name, std::string& text) {
    return Ardent::readXmlAttribute(element, name.c_str(), text);
}

template <class Map, class V> void setIn(Map& map, const std::string& name, const V& value) {
    map[name] = value;
}

// An undeclared name is dropped silently, so data read from XML cannot add attributes.
template <class Map, class V> void updateIn(Map& map, const std::string& name, const V& value) {
    auto it = map.find(name);
    if (it != map.end()) it->second = value;
}

// Returns a copy, so the result stays valid when the map changes later.
template <class Map, class V> V getFrom(const Map& map, const std::string& name, const V& fallback) {
    auto it = map.find(name);
    return it == map.end() ? fallback : it->second;
}

// Sorting has to come first, because std::unique removes only neighbouring duplicates.
void sortUnique(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

// The map's entries whose names are in `names` (sorted), in the map's order; all of them with `all`.
template <class Map>
std::vector<typename Map::value_type> entriesNamed(const Map& map, const std::vector<std::string>& names,
                                                   bool all) {
    if (all) return {map.begin(), map.end()};
    std::vector<typename Map::value_type> entries;
    // Each name costs one lookup. A name listed twice would give its entry twice, which is why
    // callers pass the lists through sortUnique.
    for (const std::string& name : names) {
        auto it = map.find(name);
        if (it != map.end()) entries.push_back(*it);
    }
    return entries;
}

} // namespace

// Skips leading white space, takes one optional sign and stops at the first character that is not
// a digit: " 12px" gives 12, "abc" and null give 0. Values out of range are held at the nearest
// int32_t limit.
int32_t readDecimal(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    // Either sign is consumed, but only a minus sets the flag.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // The cap is one above INT32_MAX so that -2147483648 can still be reached by negating. It
        // also keeps the 64-bit value from overflowing on long digit strings.
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    // Only a positive value can still be too large here: 2147483648 becomes 2147483647.
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

EObject::EObject(const std::string& type) {
    // Later changes go through updateString, which needs the name to exist already.
    strings_["Type"] = type;
}

EObject::~EObject() = default;

void EObject::copyFrom(const EObject& other) {
    if (&other == this) return;
    bools_ = other.bools_;
    colors_ = other.colors_;
    rects_ = other.rects_;
    strings_ = other.strings_;
    // Counted up here instead of copied, because the assignment above may have replaced this
    // object's "Type".
    ++typeRevision_;
    enums_ = other.enums_;
    tables_ = other.tables_;
}

bool EObject::readXML(xmlNodePtr element) {
    // Has to run before the reads below, since they fill declared names only. It runs even when
    // the element is then refused.
    declareAttributes();
    if (!element || element->type != XML_ELEMENT_NODE || !element->name) return false;
    const char* elementName = reinterpret_cast<const char*>(element->name);
    if (std::strcmp(elementName, "text") == 0) return false;
    // The type comes from the element's name; an attribute called "Type" is skipped further down.
    updateString("Type", elementName);

    // Only the names this element carries are looked up: a view declares far more than it sets.
    // Where a DTD may give defaults, every declared name is asked for as before.
    const bool withDtd = element->doc && (element->doc->intSubset || element->doc->extSubset);
    std::vector<std::string> attributeNames, childNames;
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (a->name) attributeNames.emplace_back(reinterpret_cast<const char*>(a->name));
    for (xmlNodePtr c = element->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && c->name)
            childNames.emplace_back(reinterpret_cast<const char*>(c->name));
    sortUnique(attributeNames);
    sortUnique(childNames);

    // One buffer shared by the enum and string loops; it is used only after getProp has succeeded.
    std::string text;
    // Copies of the entries: a subclass may redeclare while we read.
    for (const auto& [name, table] : entriesNamed(tables_, attributeNames, withDtd)) {
        if (!getProp(element, name, text)) continue;
        if (table) {
            int value = 0;
            // A text the table does not know leaves the enum at its present value. Without a table
            // the text is read as a number, so "7" gives 7.
            if (table->valueForText(text, value)) updateEnum(name, value);
        } else {
            updateEnum(name, readDecimal(text.c_str()));
        }
    }
    for (const auto& entry : entriesNamed(strings_, attributeNames, withDtd)) {
        if (entry.first == "Type") continue;
        if (getProp(element, entry.first, text)) updateString(entry.first, text);
    }
    for (const auto& entry : entriesNamed(bools_, attributeNames, withDtd)) {
        bool value = false;
        if (xmlChar* raw = xmlGetProp(element, xml(entry.first.c_str()))) {
            Ardent::parseXmlBool(value, raw);
            updateBool(entry.first, value);
        }
    }
    // Colours and rectangles are matched against child elements, for which a DTD supplies no
    // defaults, so the full list is not needed even with one.
    for (const auto& entry : entriesNamed(colors_, childNames, false)) {
        VSTGUI::CColor c = entry.second;
        // The present colour fills the buffer beforehand, and the attribute is updated only when
        // the reader reports success.
        unsigned char rgba[4] = {c.red, c.green, c.blue, c.alpha};
        if (Ardent::readXmlColor(element, entry.first.c_str(), rgba))
            updateColor(entry.first, VSTGUI::MakeCColor(rgba[0], rgba[1], rgba[2], rgba[3]));
    }
    for (const auto& entry : entriesNamed(rects_, childNames, false)) {
        EFloatRect r = entry.second;
        if (Ardent::readXmlRect(element, entry.first.c_str(), r)) updateRect(entry.first, r);
    }
    return true;
}

// Mirrors readXML: the element is renamed to the type, then each map is written under its own
// names. Enum values for which the table has no text, and empty strings, are not written, so a
// later read keeps the declared value for them.
void EObject::writeXML(xmlNodePtr element) {
    if (!element) return;
    xmlNodeSetName(element, xml(getType().c_str()));
    for (const auto& [name, value] : enums_) {
        const CTextValueTable* table = getFrom(tables_, name, static_cast<const CTextValueTable*>(nullptr));
        if (table) {
            std::string text = table->textForValue(value);
            if (!text.empty()) xmlSetProp(element, xml(name.c_str()), xml(text.c_str()));
        } else {
            xmlSetProp(element, xml(name.c_str()), xml(std::to_string(value).c_str()));
        }
    }
    for (const auto& [name, value] : strings_)
        if (name != "Type" && !value.empty()) xmlSetProp(element, xml(name.c_str()), xml(value.c_str()));
    // Booleans are written in both states, so a false survives even where the declared value is
    // true.
    for (const auto& [name, value] : bools_)
        xmlSetProp(element, xml(name.c_str()), xml(value ? "true" : "false"));
    for (const auto& [name, c] : colors_) {
        const unsigned char rgba[4] = {c.red, c.green, c.blue, c.alpha};
        Ardent::writeXmlColor(element, name.c_str(), rgba);
    }
    for (const auto& [name, r] : rects_)
        Ardent::writeXmlRect(element, name.c_str(), r);
}

xmlNodePtr EObject::createXMLNode(xmlNodePtr parent) {
    if (!parent) return nullptr;
    // The new element belongs to the parent's tree, so the caller must not free it separately.
    xmlNodePtr element = xmlNewChild(parent, nullptr, xml(getType().c_str()), nullptr);
    if (element) writeXML(element);
    return element;
}

// Enum tables are not searched, as setEnum and removeEnum keep them in step with the values.
bool EObject::hasAttribute(const std::string& name) const {
    return bools_.count(name) || colors_.count(name) || rects_.count(name) || strings_.count(name) ||
           enums_.count(name);
}

void EObject::setBool(const std::string& name, bool value) {
    setIn(bools_, name, value);
}
// Like the other remove calls, returns 1 when the name was there and 0 when it was not.
int EObject::removeBool(const std::string& name) {
    return static_cast<int>(bools_.erase(name));
}
void EObject::updateBool(const std::string& name, bool value) {
    updateIn(bools_, name, value);
}
bool EObject::getBool(const std::string& name) const {
    return getFrom(bools_, name, false);
}

void EObject::setColor(const std::string& name, const VSTGUI::CColor& value) {
    setIn(colors_, name, value);
}
int EObject::removeColor(const std::string& name) {
    return static_cast<int>(colors_.erase(name));
}
void EObject::updateColor(const std::string& name, const VSTGUI::CColor& value) {
    updateIn(colors_, name, value);
}
// White stands for an undeclared colour, so the result alone does not tell whether the name
// exists; hasAttribute does.
VSTGUI::CColor EObject::getColor(const std::string& name) const {
    return getFrom(colors_, name, VSTGUI::kWhiteCColor);
}

void EObject::setRect(const std::string& name, const EFloatRect& value) {
    setIn(rects_, name, value);
}
int EObject::removeRect(const std::string& name) {
    return static_cast<int>(rects_.erase(name));
}
void EObject::updateRect(const std::string& name, const EFloatRect& value) {
    updateIn(rects_, name, value);
}
EFloatRect EObject::getRect(const std::string& name) const {
    return getFrom(rects_, name, EFloatRect{});
}

void EObject::setString(const std::string& name, const std::string& value) {
    // The revision rises even when the new type equals the old one.
    if (name == "Type") ++typeRevision_;
    setIn(strings_, name, value);
}
int EObject::removeString(const std::string& name) {
    // The type is part of every object.
    if (name == "Type") return 0;
    return static_cast<int>(strings_.erase(name));
}
void EObject::updateString(const std::string& name, const std::string& value) {
    if (name == "Type") ++typeRevision_;
    updateIn(strings_, name, value);
}
std::string EObject::getString(const std::string& name) const {
    return getFrom(strings_, name, std::string());
}

// A null table is stored too and marks the enum as a plain number for reading, writing and
// positions.
void EObject::setEnum(const std::string& name, int32_t value, const CTextValueTable* table) {
    enums_[name] = value;
    tables_[name] = table;
}

int EObject::removeEnum(const std::string& name) {
    tables_.erase(name);
    return static_cast<int>(enums_.erase(name));
}

// Changes the value only; the table given to setEnum stays.
void EObject::updateEnum(const std::string& name, int32_t value) {
    updateIn(enums_, name, value);
}
int32_t EObject::getEnum(const std::string& name) const {
    return getFrom(enums_, name, int32_t(0));
}

const CTextValueTable* EObject::getEnumTable(const std::string& name) const {
    return getFrom(tables_, name, static_cast<const CTextValueTable*>(nullptr));
}

// Empty for an undeclared name and also for an enum without a table.
std::string EObject::getEnumText(const std::string& name) const {
    auto it = enums_.find(name);
    const CTextValueTable* table = getEnumTable(name);
    if (it == enums_.end() || !table) return {};
    return table->textForValue(it->second);
}

// Without a table the value is its own position, so 5 gives 5. An undeclared name gives 0, the
// same as a genuine position 0.
int EObject::getEnumPosition(const std::string& name) const {
    auto it = enums_.find(name);
    if (it == enums_.end()) return 0;
    const CTextValueTable* table = getEnumTable(name);
    return table ? table->positionOfValue(it->second) : it->second;
}
