/*
 * Builds plain objects on the heap for the internal banks and hands each out as a raw pointer,
 * keeping no record of them. The device and the other parameters passed in are ignored, so nothing
 * made here is tied to a model. Some objects come back already initialised, others still bare.
 */
#include "model/InternalParameterFactory.h"

#include "model/Parameter.h"
#include "model/RemoteTemplateStore.h"
#include "model/ValueList.h"

namespace {

// Minimum and default are both 0; the -1 is the range argument, not a value.
CParameter* plain(const char* name, int max, bool perPart) {
    auto* parameter = new CParameter();
    parameter->init(name, 0, max, 0, perPart, -1);
    return parameter;
}

} // namespace

CValueList* CInternalParameterFactory::makeRepositoryValueList(CRemoteDevice*, const std::string& name) {
    return new CValueList(name);
}

CParameter* CInternalParameterFactory::makeCurrentPatch(CRemoteDevice*) {
    return plain("Current Patch", 1, true);
}

CParameter* CInternalParameterFactory::makeCurrentPatchSaveAction(CRemoteDevice*) {
    return plain("Current Patch Save Action", -1, true);
}

CParameter* CInternalParameterFactory::makeCurrentBank(CRemoteDevice*) {
    return plain("Selected Bank", 1, false);
}

CParameter* CInternalParameterFactory::makeCurrentSelectedBank(CRemoteDevice*, CParameter*, CParameter*) {
    return plain("Current Bank Table", 127, false);
}

CParameter* CInternalParameterFactory::makeContextMenu(CRemoteDevice*) {
    return new CParameter();
}

CRemoteTemplateStore* CInternalParameterFactory::makeRemoteTemplates(CRemoteDevice*) {
    return new CRemoteTemplateStore();
}

CParameter* CInternalParameterFactory::makeRepositoryParameter(CRemoteDevice*) {
    return new CParameter();
}
