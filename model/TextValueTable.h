// Fixed, named tables of (text, value) pairs: the editor toolkit's own vocabulary.
#pragma once

#include <string>
#include <vector>

class CTextValue {
public:
    CTextValue(std::string text, int value) : text(std::move(text)), value(value) {}
    virtual ~CTextValue() = default;
    virtual const std::string& getText() const { return text; }
    virtual void setText(const std::string& t) { text = t; }
    virtual int getValue() const { return value; }
    virtual void setValue(int v) { value = v; }

private:
    std::string text;
    int value;
};

// One pair of a static table; a pair with an empty (or null) text ends the table.
struct TextValuePair {
    const char* text;
    int value;
};

class CTextValueTable {
public:
    CTextValueTable(std::string name, const TextValuePair* pairs);
    virtual ~CTextValueTable() = default;

    virtual void buildIndex();
    virtual const std::string& getName() const { return name; }
    virtual std::string textAt(int position) const;
    virtual std::string textForValue(int value) const { return textAt(positionOfValue(value)); }
    virtual int valueAt(int position) const;
    virtual int positionOfValue(int value) const;
    virtual bool valueForText(const std::string& text, int& value) const;
    virtual bool positionForText(const std::string& text, int& position) const;

    int getCount() const { return static_cast<int>(entries.size()); }

private:
    std::string name;
    std::vector<CTextValue> entries;
    std::vector<int> index;
};
