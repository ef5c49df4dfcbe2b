// A description document as the model reads it: elements with their attributes and text, in
// document order, held in a few flat arrays. It is built by libxml2's streaming (SAX2) interface,
// so a fresh process does not pay for a node object per element, attribute and text run as it
// does for libxml2's tree; what it holds is what that tree would answer:
// - an attribute's value is the one xmlGetProp gives (entities expanded, a DTD's defaults
//   included); no external DTD or entity is ever read, and a document whose entities expand
//   without bound is refused, as the tree parser refuses it;
// - an element's text is its whole content, as xmlNodeGetContent gives it (the text and CDATA
//   of every descendant in order, internal entities expanded), except that blank text between
//   child elements is kept where the tree parser, told to drop blanks, drops it;
// - comments and processing instructions are not kept; they only count as children that are
//   not text.
// What readers build alike from a tree (derived) is built once, by the first reader that asks, and
// shared by the later ones; it goes with the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DescriptionTree {
public:
    struct Element {
        uint32_t name = 0;           // offset of the local name in the string store
        uint32_t firstAttribute = 0; // index in the attribute table
        uint32_t attributeCount = 0;
        int32_t firstChild = -1; // element indexes; -1 for none
        int32_t nextSibling = -1;
        uint32_t textBegin = 0; // the element's content in the text store
        uint32_t textEnd = 0;
        bool textFirst = false; // its first child is text
    };

    // Parses bytes without network or file access; null when they are not a well-formed document.
    static std::unique_ptr<DescriptionTree> read(const unsigned char* data, size_t size);

    const Element* root() const { return elements_.empty() ? nullptr : &elements_[0]; }
    const Element* firstChild(const Element* e) const { return at(e->firstChild); }
    const Element* nextSibling(const Element* e) const { return at(e->nextSibling); }
    const char* name(const Element* e) const { return strings_.data() + e->name; }
    // The attribute's value; null when the element has none of that name.
    const char* attribute(const Element* e, const char* name) const;
    std::string text(const Element* e) const {
        return text_.substr(e->textBegin, e->textEnd - e->textBegin);
    }
    size_t attributeCount(const Element* e) const { return e->attributeCount; }
    const char* attributeName(const Element* e, size_t i) const {
        return strings_.data() + attributes_[e->firstAttribute + i].name;
    }
    const char* attributeValue(const Element* e, size_t i) const {
        return strings_.data() + attributes_[e->firstAttribute + i].value;
    }

    // The T built under `key` (the address of something that names what is built): `make` runs for
    // the first caller, on any thread, and later callers wait for it and share its result, which
    // nobody may change. A null result is kept as well.
    template <class T, class Make> std::shared_ptr<const T> derived(const void* key, Make make) const {
        std::lock_guard<std::mutex> guard(derivedLock_);
        auto [slot, isNew] = derived_.try_emplace(key);
        if (isNew) slot->second = std::shared_ptr<const T>(make());
        return std::static_pointer_cast<const T>(slot->second);
    }

private:
    struct Attribute {
        uint32_t name;
        uint32_t value;
    };
    struct Builder;

    const Element* at(int32_t index) const { return index < 0 ? nullptr : &elements_[size_t(index)]; }

    std::vector<Element> elements_;
    std::vector<Attribute> attributes_;
    std::string strings_; // names and values, each ended by a zero byte
    std::string text_;
    mutable std::mutex derivedLock_;
    mutable std::map<const void*, std::shared_ptr<const void>> derived_;
};
