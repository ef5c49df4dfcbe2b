#include "tools/descriptions/tests/Descriptions.h"

#include "base/Resource.h"
#include "model/ModelDescriptor.h"
#include "model/ParameterBank.h"

void addStatusParameters(CRemoteDevice& model) {
    auto* error = new CParameter();
    error->init("Error", 0, 9, 0, false, -1);
    model.registerParameter("SystemStatus", error);
    auto* connected = new CParameter();
    connected->init("Connected", 0, 1, 0, false, -1);
    model.registerParameter("Hardware", connected);
}

std::unique_ptr<CRemoteDevice> loadModel(const ModelFiles& files) {
    auto model = std::make_unique<CRemoteDevice>();
    addStatusParameters(*model);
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

std::string attr(xmlNodePtr node, const char* name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}
