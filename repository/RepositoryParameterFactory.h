// The internal banks' librarian objects of a synth model whose librarian is a CRepository: the
// bank and patch browsers, the current patch and its save action, the librarian value lists and
// parameters, the context menu and the remote templates. The model's creator hands one to the model
// (CRemoteDevice::setInternalParameterFactory) before its start-up; it must outlive the start-up.
// With any other librarian the objects are made without one and act on nothing.
#pragma once

#include "model/InternalParameterFactory.h"

class CRepository;

class CRepositoryParameterFactory : public CInternalParameterFactory {
public:
    CValueList* makeRepositoryValueList(CRemoteDevice* model, const std::string& name) override;
    void attachValueList(CValueList* list, int32_t listId) override;
    CParameter* makeCurrentPatch(CRemoteDevice* model) override;
    CParameter* makeCurrentPatchSaveAction(CRemoteDevice* model) override;
    CParameter* makeCurrentBank(CRemoteDevice* model) override;
    CParameter* makeCurrentSelectedBank(CRemoteDevice* model, CParameter* currentPatch,
                                        CParameter* panelPart) override;
    void pairBrowser(CParameter* bank, CParameter* table) override;
    void setUndoParameter(CParameter* table, CParameter* undo) override;
    CParameter* makeContextMenu(CRemoteDevice* model) override;
    CRemoteTemplateStore* makeRemoteTemplates(CRemoteDevice* model) override;
    CParameter* makeRepositoryParameter(CRemoteDevice* model) override;
    void attachParameter(CParameter* parameter, int32_t listId) override;
    CRepositoryListNotificationListener* listListenerOf(CParameter* parameter) override;

    // The librarian of the model last asked for; null when it is not a CRepository.
    static CRepository* repositoryOf(CRemoteDevice* model);

private:
    CRepository* repository = nullptr;
};
