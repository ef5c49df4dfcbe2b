// The toolkit's description object: a set of typed attributes by name, read from one XML element
// and written back to one, with a parent and ordered children (Composite).
//
// Six independent maps keyed by name (byte-wise order, so every walk is in ascending name order):
// booleans, colours, rectangles, strings, integer values and, beside the integers, the table each
// integer is spelled with (null for a plain number). The integer value and table maps always hold
// the same names. The string "Type" always exists: it is the object's type and the element name
// of its XML form. Which attributes an object has is its class's choice (declareAttributes);
// reading an element touches only declared attributes.
//
// XML form of an element: integers, then strings (empty ones and "Type" left out), then booleans
// as XML attributes; then one child element per colour ("red", "green", "blue", "alpha") and per
// rectangle ("left", "top", "width", "height").
#pragma once

#include "base/XmlHelpers.h"
#include "editor/Composite.h"
#include "platform/gui/CColor.h"

#include <libxml/tree.h>

#include <cstdint>
#include <map>
#include <string>

class CTextValueTable;

using EFloatRect = Ardent::FloatRect;

class EObject : public Composite<EObject> {
public:
    explicit EObject(const std::string& type);
    ~EObject() override;

    // Replaces the six maps by copies of the other's; parent and children stay.
    virtual void copyFrom(const EObject& other);
    // (Re)creates the class's attributes with their defaults; none here.
    virtual void declareAttributes() {}

    // Declared attributes are reset first. False for a text node or an element named "text".
    virtual bool readXML(xmlNodePtr element);
    // Names the element after "Type" and sets its attributes and children; nothing for null.
    virtual void writeXML(xmlNodePtr element);
    // A new element appended to `parent`, filled by writeXML; null for a null parent.
    virtual xmlNodePtr createXMLNode(xmlNodePtr parent);

    // In the boolean, colour, rectangle, string or integer map.
    virtual bool hasAttribute(const std::string& name) const;

    // Each family: set inserts or replaces; remove answers how many were erased (0 or 1); update
    // replaces only an existing name; get answers the kind's default for an absent name.
    virtual void setBool(const std::string& name, bool value);
    virtual int removeBool(const std::string& name);
    virtual void updateBool(const std::string& name, bool value);
    virtual bool getBool(const std::string& name) const; // false

    virtual void setColor(const std::string& name, const VSTGUI::CColor& value);
    virtual int removeColor(const std::string& name);
    virtual void updateColor(const std::string& name, const VSTGUI::CColor& value);
    virtual VSTGUI::CColor getColor(const std::string& name) const; // opaque white

    virtual void setRect(const std::string& name, const EFloatRect& value);
    virtual int removeRect(const std::string& name);
    virtual void updateRect(const std::string& name, const EFloatRect& value);
    virtual EFloatRect getRect(const std::string& name) const; // all 0

    virtual void setString(const std::string& name, const std::string& value);
    virtual int removeString(const std::string& name);
    virtual void updateString(const std::string& name, const std::string& value);
    virtual std::string getString(const std::string& name) const; // empty

    // Integers: the value and its table (null: a plain number) are set together.
    virtual void setEnum(const std::string& name, int32_t value, const CTextValueTable* table);
    virtual int removeEnum(const std::string& name);
    // The value only, when the name exists; the table stays.
    virtual void updateEnum(const std::string& name, int32_t value);
    virtual int32_t getEnum(const std::string& name) const; // 0
    // The table's text for the value; empty when absent or without a table.
    virtual std::string getEnumText(const std::string& name) const;
    // The table's position of the value; the value without a table; 0 when absent.
    virtual int getEnumPosition(const std::string& name) const;
    // The name the plug-in's preferences use for getEnum.
    int32_t getInt(const std::string& name) const { return getEnum(name); }
    const CTextValueTable* getEnumTable(const std::string& name) const;

    std::string getType() const { return getString("Type"); }
    // Moves on whenever the type may have changed, so that what is derived from it can be kept.
    uint32_t typeRevision() const { return typeRevision_; }

    // The maps, for the walks of the readers and writers.
    const std::map<std::string, bool>& bools() const { return bools_; }
    const std::map<std::string, VSTGUI::CColor>& colors() const { return colors_; }
    const std::map<std::string, EFloatRect>& rects() const { return rects_; }
    const std::map<std::string, std::string>& strings() const { return strings_; }
    const std::map<std::string, int32_t>& enums() const { return enums_; }

private:
    std::map<std::string, bool> bools_;
    std::map<std::string, VSTGUI::CColor> colors_;
    std::map<std::string, EFloatRect> rects_;
    std::map<std::string, std::string> strings_;
    std::map<std::string, int32_t> enums_;
    std::map<std::string, const CTextValueTable*> tables_;
    uint32_t typeRevision_ = 0;
};

// Decimal reading of the description's integers: optional leading white space and sign, then
// digits up to the first other character; no digits read 0; values beyond 32 bits saturate.
int32_t readDecimal(const char* text);
