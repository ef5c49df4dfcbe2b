/*
 * Stores flags, colours and rectangles as attributes of XML elements in a libxml2 tree. The colour
 * and rectangle readers look up a named child and return false, with the output untouched, when it
 * is missing; the writers find or add that child and replace its attributes. Numbers are clamped
 * on reading, so a damaged document cannot bring in extreme values. Names are compared exactly,
 * without regard to namespaces.
 */
#include "base/XmlHelpers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Ardent {
namespace {

const xmlChar* xml(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// The attribute as a decimal integer; false when it is absent. Text that is not a number reads 0,
// numbers out of range saturate.
bool readIntAttribute(xmlNodePtr node, const char* name, long& value) {
    std::string text;
    if (!readXmlAttribute(node, name, text)) return false;
    // Text after the number is ignored: "12px" reads 12.
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

void writeLongAttribute(xmlNodePtr node, const char* name, long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%li", value);
    xmlSetProp(node, xml(name), xml(buf));
}

// Truncated toward zero; values beyond the range of long saturate instead of being undefined.
long truncateEdge(float v) {
    // Only NaN differs from itself; converting it to long would be undefined.
    if (!(v == v)) return 0;
    // The limit lies just below 2^63, about 9.223e18, so what passes both tests fits a 64-bit
    // long.
    if (v >= 9.2e18f) return 9200000000000000000L;
    if (v <= -9.2e18f) return -9200000000000000000L;
    return static_cast<long>(v);
}

} // namespace

// The first matching element among the direct children; text nodes such as indentation are passed
// over. The node stays owned by its document.
xmlNodePtr findXmlChild(xmlNodePtr node, const char* name) {
    if (!node || !name) return nullptr;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && c->name &&
            std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0)
            return c;
    return nullptr;
}

xmlNodePtr findOrAddXmlChild(xmlNodePtr node, const char* name) {
    if (!node || !name) return nullptr;
    if (xmlNodePtr c = findXmlChild(node, name)) return c;
    return xmlNewChild(node, nullptr, xml(name), nullptr);
}

// Reads the common case, a single text node, straight from the tree and leaves the rest to
// xmlGetProp. When it returns false, `out` is unchanged.
bool readXmlAttribute(xmlNodePtr node, const char* name, std::string& out) {
    if (!node || !name || node->type != XML_ELEMENT_NODE) return false;
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
        if (!a->name || std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
        const xmlNode* value = a->children;
        // An attribute written as name="" has no child node: it is present with an empty value,
        // which differs from absent.
        if (!value) {
            out.clear();
            return true;
        }
        if (!value->next && (value->type == XML_TEXT_NODE || value->type == XML_CDATA_SECTION_NODE) &&
            value->content) {
            out.assign(reinterpret_cast<const char*>(value->content));
            return true;
        }
        break; // entity references and the like: as xmlGetProp joins them
    }
    // Also where a DTD gives a default.
    xmlChar* text = xmlGetProp(node, xml(name));
    if (!text) return false;
    out.assign(reinterpret_cast<const char*>(text));
    // xmlGetProp returns a copy that the caller must free.
    xmlFree(text);
    return true;
}

// Takes ownership of `text`, which must come from libxml2's allocator and not be used afterwards.
// The result is true even for null or unknown text; those set `out` to false.
bool parseXmlBool(bool& out, xmlChar* text) {
    const char* t = reinterpret_cast<const char*>(text);
    out = t && (strcasecmp(t, "true") == 0 || strcasecmp(t, "yes") == 0 || strcasecmp(t, "on") == 0 ||
                std::strcmp(t, "1") == 0);
    if (text) xmlFree(text);
    return true;
}

bool readXmlColor(xmlNodePtr node, const char* childName, unsigned char rgba[4]) {
    xmlNodePtr child = findXmlChild(node, childName);
    if (!child) return false;
    static const char* const names[4] = {"red", "green", "blue", "alpha"};
    for (int i = 0; i < 4; ++i) {
        long v;
        // An absent channel keeps the caller's value, so defaults can be set beforehand. A value
        // of 300 is stored as 255 and -5 as 0.
        if (readIntAttribute(child, names[i], v))
            rgba[i] = static_cast<unsigned char>(std::clamp(v, 0L, 255L));
    }
    return true;
}

void writeXmlColor(xmlNodePtr node, const char* childName, const unsigned char rgba[4]) {
    xmlNodePtr child = findOrAddXmlChild(node, childName);
    if (!child) return;
    static const char* const names[4] = {"red", "green", "blue", "alpha"};
    for (int i = 0; i < 4; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%i", rgba[i]);
        xmlSetProp(child, xml(names[i]), xml(buf));
    }
}

// A coordinate or extent far past any window: every one read is clamped to it, so that an edge, a
// sum of two and a float's value of either convert to int exactly.
constexpr long kMaxCoordinate = 1L << 20;

bool readCoordinate(xmlNodePtr node, const char* name, float& out) {
    long v = 0;
    if (!readIntAttribute(node, name, v)) return false;
    // Two such values add up to at most 2097152, well below 2^24, up to which a float holds every
    // integer exactly.
    out = static_cast<float>(std::clamp(v, -kMaxCoordinate, kMaxCoordinate));
    return true;
}

bool readXmlRect(xmlNodePtr node, const char* childName, FloatRect& rect) {
    xmlNodePtr child = findXmlChild(node, childName);
    if (!child) return false;
    float v = 0;
    // A missing left or top becomes 0, but a missing width or height leaves the caller's right or
    // bottom as it was. With left 10 and width 100, right becomes 110.
    rect.left = readCoordinate(child, "left", v) ? v : 0.0f;
    rect.top = readCoordinate(child, "top", v) ? v : 0.0f;
    if (readCoordinate(child, "width", v)) rect.right = rect.left + v;
    if (readCoordinate(child, "height", v)) rect.bottom = rect.top + v;
    return true;
}

void writeXmlRect(xmlNodePtr node, const char* childName, const FloatRect& rect) {
    xmlNodePtr child = findOrAddXmlChild(node, childName);
    if (!child) return;
    writeLongAttribute(child, "left", truncateEdge(rect.left));
    writeLongAttribute(child, "top", truncateEdge(rect.top));
    // The extent is truncated from the unrounded edges: left 0.6 and right 10.5 are stored as left
    // 0 and width 9, and read back as 0 to 9.
    writeLongAttribute(child, "width", truncateEdge(rect.right - rect.left));
    writeLongAttribute(child, "height", truncateEdge(rect.bottom - rect.top));
}

bool readXmlTileInsetRect(xmlNodePtr node, FloatRect& rect) {
    xmlNodePtr child = findXmlChild(node, "TileInsetRect");
    if (!child) return false;
    float v = 0;
    // The four insets are independent, so right and bottom are taken as written and not added to
    // left and top. Each missing one becomes 0.
    rect.left = readCoordinate(child, "left", v) ? v : 0.0f;
    rect.top = readCoordinate(child, "top", v) ? v : 0.0f;
    rect.right = readCoordinate(child, "right", v) ? v : 0.0f;
    rect.bottom = readCoordinate(child, "bottom", v) ? v : 0.0f;
    return true;
}

void writeXmlTileInsetRect(xmlNodePtr node, const FloatRect& rect) {
    xmlNodePtr child = findOrAddXmlChild(node, "TileInsetRect");
    if (!child) return;
    // Fractions are lost in storage: an inset of 2.9 is written as 2.
    writeLongAttribute(child, "left", truncateEdge(rect.left));
    writeLongAttribute(child, "top", truncateEdge(rect.top));
    writeLongAttribute(child, "right", truncateEdge(rect.right));
    writeLongAttribute(child, "bottom", truncateEdge(rect.bottom));
}

} // namespace Ardent
