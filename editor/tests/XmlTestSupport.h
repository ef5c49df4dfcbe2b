// Small helpers of the editor tests: documents from text and elements back to text.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

namespace edtest {

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

inline Doc parse(const std::string& text) {
    return Doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "test.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOBLANKS));
}

inline xmlNodePtr root(const Doc& doc) {
    return doc ? xmlDocGetRootElement(doc.get()) : nullptr;
}

// An empty document with a root element of that name.
inline Doc newDoc(const char* rootName) {
    Doc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    xmlDocSetRootElement(doc.get(), xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>(rootName)));
    return doc;
}

// The element as XML text, without formatting.
inline std::string text(xmlNodePtr node) {
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, node->doc, node, 0, 0);
    std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)));
    xmlBufferFree(buf);
    return out;
}

} // namespace edtest
