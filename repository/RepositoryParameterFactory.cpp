/*
 * Creates the parameters, value lists and template store that work on the librarian, and connects
 * them afterwards. The make calls that need the librarian look it up from the model and keep it in
 * one shared field, which attachValueList and attachParameter hand on later. So a make call for
 * the same model has to come before an attach. The connecting calls take base pointers, cast them
 * back and ignore objects of another type.
 */
#include "repository/RepositoryParameterFactory.h"

#include "librarian/Repository.h"
#include "model/RemoteDevice.h"
#include "repository/ParamCurrentBank.h"
#include "repository/ParamCurrentPatch.h"
#include "repository/ParamCurrentPatchSaveAction.h"
#include "repository/ParamCurrentSelectedBank.h"
#include "repository/ParameterContextMenu.h"
#include "repository/RemoteSets.h"
#include "repository/RepositoryParameter.h"
#include "repository/RepositoryValueList.h"

// Null comes back for a null model and for a librarian that is not a CRepository.
CRepository* CRepositoryParameterFactory::repositoryOf(CRemoteDevice* model) {
    return model ? dynamic_cast<CRepository*>(model->getLibrarian()) : nullptr;
}

CValueList* CRepositoryParameterFactory::makeRepositoryValueList(CRemoteDevice* model,
                                                                 const std::string& name) {
    // The new list does not receive the librarian here; the field is set for the attachValueList
    // call that follows.
    repository = repositoryOf(model);
    return new CRepositoryValueList(name);
}

void CRepositoryParameterFactory::attachValueList(CValueList* list, int32_t listId) {
    // Uses the librarian of the latest make call that looked one up, whichever object that call
    // made.
    if (auto* shown = dynamic_cast<CRepositoryValueList*>(list)) shown->attach(repository, listId);
}

CParameter* CRepositoryParameterFactory::makeCurrentPatch(CRemoteDevice* model) {
    repository = repositoryOf(model);
    return new CParamCurrentPatch(model, repository);
}

CParameter* CRepositoryParameterFactory::makeCurrentPatchSaveAction(CRemoteDevice* model) {
    repository = repositoryOf(model);
    return new CParamCurrentPatchSaveAction(model, repository);
}

CParameter* CRepositoryParameterFactory::makeCurrentBank(CRemoteDevice* model) {
    repository = repositoryOf(model);
    return new CParamCurrentBank(repository);
}

CParameter* CRepositoryParameterFactory::makeCurrentSelectedBank(CRemoteDevice* model,
                                                                 CParameter* currentPatch,
                                                                 CParameter* panelPart) {
    repository = repositoryOf(model);
    auto* table = new CParamCurrentSelectedBank(repository, currentPatch, panelPart);
    table->setRemoteDevice(model);
    return table;
}

// Links both directions or neither: if one of the two casts fails, both objects keep the partners
// they had.
void CRepositoryParameterFactory::pairBrowser(CParameter* bank, CParameter* table) {
    auto* selected = dynamic_cast<CParamCurrentBank*>(bank);
    auto* shown = dynamic_cast<CParamCurrentSelectedBank*>(table);
    if (!selected || !shown) return;
    selected->setPartner(shown);
    shown->setPartner(selected);
}

void CRepositoryParameterFactory::setUndoParameter(CParameter* table, CParameter* undo) {
    if (auto* shown = dynamic_cast<CParamCurrentSelectedBank*>(table)) shown->setUndoParameter(undo);
}

CParameter* CRepositoryParameterFactory::makeContextMenu(CRemoteDevice* model) {
    // The automation is reached through the model, so a null model gives a null automation pointer
    // too.
    return new CParameterContextMenu(model, model ? &model->getAutomation() : nullptr);
}

CRemoteTemplateStore* CRepositoryParameterFactory::makeRemoteTemplates(CRemoteDevice* model) {
    // The store gets the model itself, and the shared librarian field stays as it was.
    return new CRemoteSets(model);
}

CParameter* CRepositoryParameterFactory::makeRepositoryParameter(CRemoteDevice* model) {
    repository = repositoryOf(model);
    return new CRepositoryParameter();
}

void CRepositoryParameterFactory::attachParameter(CParameter* parameter, int32_t listId) {
    if (auto* chosen = dynamic_cast<CRepositoryParameter*>(parameter)) chosen->attach(repository, listId);
}

CRepositoryListNotificationListener* CRepositoryParameterFactory::listListenerOf(CParameter* parameter) {
    // Null for a parameter of another class. Whoever made the parameter registers this listener
    // with the librarian, because attach registers only the instances.
    return dynamic_cast<CRepositoryParameter*>(parameter);
}
