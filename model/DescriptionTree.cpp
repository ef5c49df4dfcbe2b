#include "model/DescriptionTree.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <unordered_map>

struct DescriptionTree::Builder {
    DescriptionTree& tree;
    // Open elements, innermost last, with the last child each has so far.
    struct Open {
        int32_t element;
        int32_t lastChild;
        bool hasChild;
    };
    std::vector<Open> open;
    std::unordered_map<std::string, uint32_t> names; // each element and attribute name stored once
    void* document = nullptr; // the context of the document's own text
    bool full = false;        // a store outgrew its 32-bit offsets

    uint32_t store(const char* begin, size_t length) {
        if (tree.strings_.size() + length + 1 > UINT32_MAX) {
            full = true;
            return 0;
        }
        const auto offset = static_cast<uint32_t>(tree.strings_.size());
        tree.strings_.append(begin, length);
        tree.strings_.push_back('\0');
        return offset;
    }

    uint32_t storeName(const xmlChar* name) {
        std::string key(reinterpret_cast<const char*>(name));
        auto found = names.find(key);
        if (found != names.end()) return found->second;
        const uint32_t offset = store(key.data(), key.size());
        names.emplace(std::move(key), offset);
        return offset;
    }

    void start(const xmlChar* localname, int attributeCount, const xmlChar** attributes) {
        // A second root is not well-formed; the parser stops before it.
        if (open.empty() && !tree.elements_.empty()) return;
        const auto index = static_cast<int32_t>(tree.elements_.size());
        Element e;
        e.name = storeName(localname);
        e.firstAttribute = static_cast<uint32_t>(tree.attributes_.size());
        for (int i = 0; i < attributeCount; ++i) {
            // localname, prefix, URI, value, end of value
            const xmlChar** a = attributes + 5 * i;
            const char* value = reinterpret_cast<const char*>(a[3]);
            const auto length = static_cast<size_t>(a[4] - a[3]);
            const uint32_t nameOffset = storeName(a[0]);
            tree.attributes_.push_back(Attribute{nameOffset, store(value, length)});
        }
        e.attributeCount = static_cast<uint32_t>(attributeCount);
        e.textBegin = e.textEnd = static_cast<uint32_t>(tree.text_.size());
        if (!open.empty()) {
            Open& parent = open.back();
            if (parent.lastChild < 0)
                tree.elements_[size_t(parent.element)].firstChild = index;
            else
                tree.elements_[size_t(parent.lastChild)].nextSibling = index;
            parent.lastChild = index;
            parent.hasChild = true;
        }
        tree.elements_.push_back(e);
        open.push_back(Open{index, -1, false});
    }

    void end() {
        if (open.empty()) return;
        tree.elements_[size_t(open.back().element)].textEnd = static_cast<uint32_t>(tree.text_.size());
        open.pop_back();
    }

    // CDATA and an entity's content count in the content but are not a text child.
    void text(const xmlChar* chars, int length, bool cdata) {
        if (open.empty() || length <= 0) return;
        if (tree.text_.size() + size_t(length) > UINT32_MAX) {
            full = true;
            return;
        }
        Open& current = open.back();
        if (!current.hasChild && !cdata) tree.elements_[size_t(current.element)].textFirst = true;
        current.hasChild = true;
        tree.text_.append(reinterpret_cast<const char*>(chars), size_t(length));
    }

    void other() {
        if (!open.empty()) open.back().hasChild = true;
    }

    // Every callback gets the parser context of the text being parsed (an entity's content has
    // one of its own); each carries the builder in _private.
    static Builder& of(void* context) {
        return *static_cast<Builder*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    }
    static void stop(void* context) {
        Builder& b = of(context);
        if (b.full) xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    }
    static void onStart(void* context, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                        const xmlChar**, int attributeCount, int, const xmlChar** attributes) {
        of(context).start(localname, attributeCount, attributes);
        stop(context);
    }
    static void onEnd(void* context, const xmlChar*, const xmlChar*, const xmlChar*) { of(context).end(); }
    static void onText(void* context, const xmlChar* chars, int length) {
        Builder& b = of(context);
        b.text(chars, length, context != b.document);
        stop(context);
    }
    static void onCdata(void* context, const xmlChar* chars, int length) {
        of(context).text(chars, length, true);
        stop(context);
    }
    static void onComment(void* context, const xmlChar*) { of(context).other(); }
    static void onInstruction(void* context, const xmlChar*, const xmlChar*) { of(context).other(); }
    // Only what the document itself declares: the stock lookup would load an external entity.
    static xmlEntityPtr onGetEntity(void* context, const xmlChar* name) {
        auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
        if (xmlEntityPtr predefined = xmlGetPredefinedEntity(name)) return predefined;
        return ctxt->myDoc ? xmlGetDocEntity(ctxt->myDoc, name) : nullptr;
    }
};

namespace {

// Whether the document declares ISO-8859-1 and holds no byte above 127: such a document reads the
// same as UTF-8, and libxml2 then skips converting every byte of it.
bool isAsciiLatin1(const unsigned char* data, size_t size) {
    const size_t head = std::min<size_t>(size, 100);
    const std::string declaration(reinterpret_cast<const char*>(data), head);
    if (declaration.rfind("<?xml", 0) != 0) return false;
    const size_t end = declaration.find("?>");
    if (end == std::string::npos) return false;
    std::string lower = declaration.substr(0, end);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("encoding=\"iso-8859-1\"") == std::string::npos &&
        lower.find("encoding='iso-8859-1'") == std::string::npos)
        return false;
    for (size_t i = 0; i < size; ++i)
        if (data[i] > 127) return false;
    return true;
}

} // namespace

std::unique_ptr<DescriptionTree> DescriptionTree::read(const unsigned char* data, size_t size) {
    if (!data || size == 0 || size > static_cast<size_t>(INT_MAX) - 2) return nullptr;
    xmlSAXHandler sax;
    // The stock handlers keep the document's DTD (entities, attribute defaults); the content
    // goes to the builder.
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = Builder::onStart;
    sax.endElementNs = Builder::onEnd;
    sax.characters = Builder::onText;
    sax.ignorableWhitespace = Builder::onText;
    sax.cdataBlock = Builder::onCdata;
    sax.comment = Builder::onComment;
    sax.processingInstruction = Builder::onInstruction;
    sax.getEntity = Builder::onGetEntity;
    sax.reference = nullptr;
    sax.externalSubset = nullptr; // never fetched
    sax.resolveEntity = nullptr;
    sax.warning = nullptr;
    sax.error = nullptr;
    sax.serror = nullptr;

    auto tree = std::unique_ptr<DescriptionTree>(new DescriptionTree);
    Builder builder{*tree, {}, {}};
    // Room for what the document can hold without entities; what is never written costs nothing,
    // while growing by doubling would copy and fault in each store about twice.
    tree->strings_.reserve(size);
    tree->text_.reserve(size);
    tree->elements_.reserve(size / 48);
    tree->attributes_.reserve(size / 16);
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (!ctxt) return nullptr;
    *ctxt->sax = sax;
    ctxt->_private = &builder;
    builder.document = ctxt;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_DTDATTR |
                                (isAsciiLatin1(data, size) ? XML_PARSE_IGNORE_ENC : 0));
    // Entities expanded in attribute values as xmlGetProp expands them. External entities are
    // still not loaded: that takes XML_PARSE_NOENT in the options, and the lookup above.
    ctxt->replaceEntities = 1;
    const int status = xmlParseDocument(ctxt);
    const bool good = status == 0 && ctxt->wellFormed && !builder.full && !tree->elements_.empty();
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!good) return nullptr;
    return tree;
}

const char* DescriptionTree::attribute(const Element* e, const char* name) const {
    for (uint32_t i = 0; i < e->attributeCount; ++i) {
        const Attribute& a = attributes_[e->firstAttribute + i];
        // The first letter tells most names apart without a call: an open reads some 100,000.
        const char* candidate = strings_.data() + a.name;
        if (candidate[0] == name[0] && std::strcmp(candidate, name) == 0) return strings_.data() + a.value;
    }
    return nullptr;
}
