// Makes the objects of the internal parameter banks whose behaviour lives above the plain
// parameter: the librarian browsers and their value lists, the current patch and its save action,
// the context menu, the remote templates and the template file parameters. The start-up asks for
// each through this one factory, then binds, names and registers what it gets.
//
// The default makes plain parameters and value lists with the names and ranges of those objects,
// so that names, bindings and host slots hold before the real classes are handed in.
#pragma once

#include <cstdint>
#include <string>

class CParameter;
class CRemoteDevice;
class CRemoteTemplateStore;
class CRepositoryListNotificationListener;
class CValueList;

class CInternalParameterFactory {
public:
    virtual ~CInternalParameterFactory() = default;

    // A value list fed by a librarian list once attached.
    virtual CValueList* makeRepositoryValueList(CRemoteDevice* model, const std::string& name);
    // The list registers with the librarian for its list, which replays the list's entries.
    virtual void attachValueList(CValueList* list, int32_t listId) {}

    // "Current Patch": per part, every instance knows the model.
    virtual CParameter* makeCurrentPatch(CRemoteDevice* model);
    // "Current Patch Save Action": per part.
    virtual CParameter* makeCurrentPatchSaveAction(CRemoteDevice* model);
    // "Selected Bank" of a browser.
    virtual CParameter* makeCurrentBank(CRemoteDevice* model);
    // "Current Bank Table" of a browser; loads into the panel part (which may be null).
    virtual CParameter* makeCurrentSelectedBank(CRemoteDevice* model, CParameter* currentPatch,
                                                CParameter* panelPart);
    // Makes the bank and the table of one browser each other's partner.
    virtual void pairBrowser(CParameter* bank, CParameter* table) {}
    virtual void setUndoParameter(CParameter* table, CParameter* undo) {}

    // "Context Menu", knowing the model and its host automation map; initialised by the caller.
    virtual CParameter* makeContextMenu(CRemoteDevice* model);
    // "Selected Template"; initialised by the caller.
    virtual CRemoteTemplateStore* makeRemoteTemplates(CRemoteDevice* model);
    // A parameter whose positions are the entries of a librarian list; initialised by the caller.
    virtual CParameter* makeRepositoryParameter(CRemoteDevice* model);
    virtual void attachParameter(CParameter* parameter, int32_t listId) {}
    // The parameter's own listener of its librarian list; null for a plain parameter.
    virtual CRepositoryListNotificationListener* listListenerOf(CParameter* parameter) { return nullptr; }
};
