// Colours and rectangles kept as attributes of named child elements (libxml2 nodes). Element names
// are compared exactly.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace Ardent {

// Edges of a rectangle.
struct FloatRect {
    float left = 0, top = 0, right = 0, bottom = 0;
};
static_assert(sizeof(FloatRect) == 16);

// The first child element of that name; null when there is none or `node` is null.
xmlNodePtr findXmlChild(xmlNodePtr node, const char* name);
// The first child element of that name, else a new empty one appended; null only when `node` is null.
xmlNodePtr findOrAddXmlChild(xmlNodePtr node, const char* name);

// out := the attribute's value as xmlGetProp gives it (entities expanded, a DTD's default when the
// element has none); false, `out` untouched, when there is none. A plain value is copied straight
// from the node, without xmlGetProp's copy: the description readers ask for thousands.
bool readXmlAttribute(xmlNodePtr node, const char* name, std::string& out);

// out := `text` is "true", "yes", "on" or "1" in any letter case. Takes `text` (as returned by
// xmlGetProp, may be null) and frees it. Always true.
bool parseXmlBool(bool& out, xmlChar* text);

// "red", "green", "blue", "alpha" of the child, clamped to 0..255, into rgba[0..3]; a missing
// attribute leaves its byte. False when the node or the child is missing.
bool readXmlColor(xmlNodePtr node, const char* childName, unsigned char rgba[4]);
void writeXmlColor(xmlNodePtr node, const char* childName, const unsigned char rgba[4]);

// "left" and "top" (missing: 0), then "width" and "height" set the right and bottom edges; a missing
// width or height keeps that edge. Each is clamped to +-2^20 first. False when the node or the child
// is missing.
bool readXmlRect(xmlNodePtr node, const char* childName, FloatRect& rect);
// "left", "top", "width", "height", truncated to integers.
void writeXmlRect(xmlNodePtr node, const char* childName, const FloatRect& rect);

// The child "TileInsetRect": "left", "top", "right", "bottom" (missing: 0), clamped as above.
bool readXmlTileInsetRect(xmlNodePtr node, FloatRect& rect);
void writeXmlTileInsetRect(xmlNodePtr node, const FloatRect& rect);

} // namespace Ardent
