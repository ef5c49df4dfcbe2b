/*
 * Builds what the description tests work on: a model filled from the embedded documents, or one
 * document as a bare libxml2 tree.
 */
#include "tools/descriptions/tests/Descriptions.h"

#include "base/Resource.h"
#include "model/ModelDescriptor.h"
#include "model/ParameterBank.h"

std::unique_ptr<CRemoteDevice> loadModel(const ModelFiles& files) {
    auto model = std::make_unique<CRemoteDevice>();
    // The status banks exist before the descriptions are read; the editor's conditions test them.
    model->createStatusBanks();
    // Four parts choose the second table entry, any other number the first.
    model->setModelDescriptor(files.parts == 4 ? &kModelTable[1] : &kModelTable[0]);
    LoadDeviceDescriptions(model.get());
    return model;
}

Document::Document(const std::string& name) {
    Ardent::IO::Resource resource("XML", name);
    doc = ReadDeviceDescriptionDocument(resource.getData(), resource.getSize());
}

Document::~Document() {
    if (doc) xmlFreeDoc(doc);
}

// A missing attribute and an empty one both give an empty string. The libxml2 copy is freed here.
std::string attr(xmlNodePtr node, const char* name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}
