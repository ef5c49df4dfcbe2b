// The view tree of the editor description and the controls made from it. It owns the view
// objects and keeps them in two registries: by bound parameter (null for views without one and
// for the multi-parameter types, which sort their parameters out themselves) and by condition.
// Entries are ordered by the key's identity, equal keys in the order entered; controls are placed
// in that order, so within a container the views without parameter come first in document order.
//
// Loaded once from the Frame element (until cleared); built once when the editor first opens;
// refreshed for a part whenever the editor asks; written back for the export.
#pragma once

#include "editor/EViewObjectPrototypeManager.h"

#include <libxml/tree.h>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class CCondition;
class CParameter;
class CRemoteDevice;
class CNotificationListener;

namespace VSTGUI {
class CControlListener;
class CFrame;
class CView;
} // namespace VSTGUI

class EViewManager {
public:
    EViewManager();
    EViewManager(const EViewManager&) = delete;
    EViewManager& operator=(const EViewManager&) = delete;
    virtual ~EViewManager();

    // Releases every control, deletes every view object, empties both registries.
    virtual void clear();
    virtual void setModel(CRemoteDevice* model) { model_ = model; }
    // Enters the view under its key (after the equal ones); with `replace` its old entry goes
    // first. Nothing without a model.
    virtual void registerView(EViewObject* view, bool replace);
    virtual std::vector<EViewObject*> viewsForParameter(const CParameter* parameter) const;
    // The multi-parameter views (under the null key), which sort any parameter's notices out
    // themselves, in registry order. Kept apart: a notice must not walk every view without a
    // parameter (labels, backgrounds), and a bank read sends one per patch.
    std::vector<EViewObject*> viewsWatchingEveryParameter() const { return watchers_; }
    // The first view object whose control it is; null for null.
    virtual EViewObject* findView(const VSTGUI::CView* control) const;
    // The control's view object and all its descendants leave the registries and are deleted.
    virtual void removeView(const VSTGUI::CView* control);
    // Makes every view's control, then places each in its parent view's control (the frame for
    // top-level views). A view whose parent has no container control stays unplaced.
    virtual void buildControls(VSTGUI::CFrame* frame, VSTGUI::CControlListener* listener,
                               CRemoteDevice* model, CNotificationListener* notifications);
    virtual void releaseControls();
    virtual std::vector<EViewObject*> viewsForCondition(const CCondition* condition) const;
    virtual void registerCondition(EViewObject* view);
    virtual void unregisterCondition(EViewObject* view);
    // Brings every control to its parameters and condition for the part the editor shows.
    virtual void updateControlStates(int currentPart);
    // Reads the Frame element's view tree once; later loads do nothing until clear.
    virtual void loadViews(xmlNodePtr frameElement);
    // A Frame element's view objects read ahead, on any thread (they touch no manager): in the
    // order loadViews registers them, each with the index of its parent (-1 for the frame).
    struct PreparedViews {
        std::vector<std::unique_ptr<EViewPrototype>> views;
        std::vector<int> parents;
    };
    static PreparedViews prepareViews(xmlNodePtr frameElement);
    // Registers views read ahead as loadViews would have read them; once, as loadViews.
    void loadPreparedViews(PreparedViews prepared);
    virtual void saveViews(xmlNodePtr frameElement);
    // Made on first use: only an export writes the prototypes, and every plug-in instance has a
    // view manager.
    virtual EViewObjectPrototypeManager* getPrototypeManager();
    virtual void readViews(xmlNodePtr element, EViewObject* parent);
    virtual void writeViews(xmlNodePtr element, EViewObject* parent);

    bool isLoaded() const { return loaded_; }
    CRemoteDevice* getModel() const { return model_; }
    // Every registered view, in registry order.
    std::vector<EViewObject*> allViews() const;
    // The registry key of a view: its parameter, or null for a multi-parameter type.
    CParameter* registryKey(const EViewObject& view) const;

private:
    void eraseWatcher(const EViewObject* view);

    CRemoteDevice* model_ = nullptr;
    std::unique_ptr<EViewObjectPrototypeManager> prototypes_;
    std::multimap<const CParameter*, EViewObject*> views_;
    std::multimap<const CCondition*, EViewObject*> conditions_;
    std::vector<EViewObject*> watchers_;
    // Control to view object, as last found: each control event asks, and the registry is large.
    // Checked against the view's control on use; emptied whenever views leave or move.
    mutable std::unordered_map<const VSTGUI::CView*, EViewObject*> foundViews_;
    bool loaded_ = false;
};
