/*
 * Holds the view objects of an editor description from reading them out of XML, through building,
 * refreshing and releasing their controls, to writing them back. Registering needs the model, so
 * setModel has to come before loading. Loading sets the parent links, and buildControls follows
 * them to place the controls. Deleting a view also releases its control, so clear and removeView
 * see to it that child controls go before their containers.
 */
#include "editor/EViewManager.h"

#include "editor/EBitmapManager.h"
#include "editor/EControlEx.h"
#include "editor/EControlFactory.h"
#include "editor/EEditorInterface.h"
#include "editor/EditorTables.h"
#include "model/Condition.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "platform/gui/CControl.h"
#include "platform/gui/CFrame.h"

#include <algorithm>

using namespace VSTGUI;

namespace {

// A type listed here is filed under the null key by registryKey and entered in watchers_ by
// registerView, so a change to the list affects both.
bool isMultiParameterType(int type) {
    switch (type) {
    case kTypePatchBrowser:
    case kTypeRemoteBrowser:
    case kTypeOscClassicShape:
    case kTypeOscSwarmShape:
    case kTypeADSTREnvelope:
    case kTypeLP4Response:
    case kTypeHP4Response:
    case kTypeBP4Response:
    case kTypeBS4Response:
    case kTypeArpEdit:
    case kTypeVUSlider:
        return true;
    default:
        return false;
    }
}

// Searches by pointer and not by key, because the view's Parameter or Condition may have changed
// since it was entered. One entry goes per call, which is enough as long as a view is entered
// once.
template <class Map> void eraseFirst(Map& map, const EViewObject* view) {
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->second == view) {
            map.erase(it);
            return;
        }
}

} // namespace

EViewManager::EViewManager() = default;

EViewObjectPrototypeManager* EViewManager::getPrototypeManager() {
    if (!prototypes_) prototypes_ = std::make_unique<EViewObjectPrototypeManager>();
    return prototypes_.get();
}

EViewManager::~EViewManager() {
    clear();
}

std::vector<EViewObject*> EViewManager::allViews() const {
    std::vector<EViewObject*> out;
    out.reserve(views_.size());
    for (const auto& entry : views_)
        out.push_back(entry.second);
    return out;
}

CParameter* EViewManager::registryKey(const EViewObject& view) const {
    if (!model_ || isMultiParameterType(view.getTypeCode())) return nullptr;
    return model_->findParameter(view.getString("Parameter"));
}

void EViewManager::clear() {
    // Controls go first, while the parent links are still whole; the deletes below then find no
    // control left to release.
    releaseControls();
    const std::vector<EViewObject*> views = allViews();
    views_.clear();
    conditions_.clear();
    watchers_.clear();
    foundViews_.clear();
    for (EViewObject* view : views)
        delete view;
    loaded_ = false;
}

void EViewManager::registerView(EViewObject* view, bool replace) {
    if (!view || !model_) return;
    if (replace) {
        eraseFirst(views_, view);
        eraseWatcher(view);
    }
    views_.emplace(registryKey(*view), view);
    // Such a view sits under the null key, so viewsForParameter does not find it when asked for
    // one of its parameters; this list makes it reachable.
    if (isMultiParameterType(view->getTypeCode())) watchers_.push_back(view);
    foundViews_.clear();
}

std::vector<EViewObject*> EViewManager::viewsForParameter(const CParameter* parameter) const {
    std::vector<EViewObject*> out;
    auto range = views_.equal_range(parameter);
    for (auto it = range.first; it != range.second; ++it)
        out.push_back(it->second);
    return out;
}

void EViewManager::eraseWatcher(const EViewObject* view) {
    auto it = std::find(watchers_.begin(), watchers_.end(), view);
    if (it != watchers_.end()) watchers_.erase(it);
}

EViewObject* EViewManager::findView(const CView* control) const {
    if (!control) return nullptr;
    auto known = foundViews_.find(control);
    // An entry counts only if the view still holds this control, because a view can release or
    // replace its control without telling the cache. The test reads the view, so no entry may
    // outlive its view.
    if (known != foundViews_.end() && known->second->getControl() == control) return known->second;
    for (const auto& entry : views_)
        if (entry.second->getControl() == control) {
            foundViews_[control] = entry.second;
            return entry.second;
        }
    return nullptr;
}

void EViewManager::removeView(const CView* control) {
    EViewObject* view = findView(control);
    if (!view) return;
    std::vector<EViewObject*> doomed;
    // Each view after its descendants, first child first.
    auto collect = [&](auto& self, EViewObject* v) -> void {
        // Relies on setParent(nullptr) taking the child out of v's list: childAt(0) is then the
        // next child, and the loop ends when none is left. For A with children B and C, and D
        // under B, doomed becomes D, B, C, A.
        while (v->childCount() > 0) {
            auto* child = dynamic_cast<EViewObject*>(v->childAt(0));
            if (!child) {
                v->removeChild(v->childAt(0));
                continue;
            }
            child->setParent(nullptr);
            self(self, child);
        }
        doomed.push_back(v);
    };
    collect(collect, view);
    // Emptied before the first delete, since findView reads the view behind a cached entry.
    foundViews_.clear();
    for (EViewObject* v : doomed) {
        eraseFirst(views_, v);
        eraseWatcher(v);
        unregisterCondition(v);
        delete v;
    }
}

void EViewManager::buildControls(CFrame* frame, CControlListener* listener, CRemoteDevice* model,
                                 CNotificationListener* notifications) {
    EEditorInterface* editor = frame ? dynamic_cast<EEditorInterface*>(frame->getEditor()) : nullptr;
    EBitmapManager* bitmaps = editor ? editor->getBitmapManager() : nullptr;
    const std::vector<EViewObject*> views = allViews();
    // All controls are made before the first is placed: registry order follows the parameter keys,
    // so a child may come before its parent, whose container would not exist yet.
    for (EViewObject* view : views)
        if (CView* control = view->createControl(frame, listener, model, notifications, bitmaps))
            control->forget(); // the container that receives it holds it
    for (EViewObject* view : views) {
        CView* control = view->getControl();
        if (!control) continue;
        auto* parent = dynamic_cast<EViewObject*>(view->getParent());
        if (!parent) {
            if (frame) frame->addView(control);
        } else if (auto* container = dynamic_cast<CViewContainer*>(parent->getControl())) {
            container->addView(control);
        }
    }
}

void EViewManager::releaseControls() {
    for (EViewObject* view : allViews())
        view->releaseControl();
}

std::vector<EViewObject*> EViewManager::viewsForCondition(const CCondition* condition) const {
    std::vector<EViewObject*> out;
    auto range = conditions_.equal_range(condition);
    for (auto it = range.first; it != range.second; ++it)
        out.push_back(it->second);
    return out;
}

void EViewManager::registerCondition(EViewObject* view) {
    if (!view) return;
    // Removing first keeps a view to one condition entry, and drops the old one even when there is
    // no model or the new name finds no condition.
    unregisterCondition(view);
    if (!model_) return;
    if (CCondition* condition = model_->findCondition(view->getString("Condition")))
        conditions_.emplace(condition, view);
}

void EViewManager::unregisterCondition(EViewObject* view) {
    if (view) eraseFirst(conditions_, view);
}

void EViewManager::updateControlStates(int currentPart) {
    for (EViewObject* view : allViews()) {
        CView* view_control = view->getControl();
        EControlEx* ex = view->getControlEx();
        if (!view_control || !ex) continue;
        // A control with its own part ignores the one on show: with currentPart 3, part -1 is
        // refreshed for 3 and part 2 for 2.
        const int part = ex->getPart() == -1 ? currentPart : ex->getPart();
        if (auto* condition = static_cast<CCondition*>(ex->getUserData()))
            if (CConditionInstance* instance = condition->getInstance(part))
                ex->setVisible(instance->update());
        const EControlKind* kind = findControlKind(view->getTypeCode());
        auto* parameter = dynamic_cast<CParameter*>(ex->getParameter());
        auto* control = dynamic_cast<CControl*>(view_control);
        if (parameter && control) {
            // A kind whose showValue returns true has taken over the display, and the plain
            // normalized value is then not set on top of it.
            if (!(kind && kind->showValue && kind->showValue(control, parameter, part)))
                control->setValue(parameter->getNormalized(part));
            const bool enabled = parameter->isEnabled(part);
            if (enabled != control->getMouseEnabled()) {
                // The parameter can switch the control off, but can switch it on only if the
                // view's own Enabled attribute allows it.
                const bool on = enabled && view->getBool("Enabled");
                control->setMouseEnabled(on);
                ex->setActive(on);
                control->setDirty();
            }
            control->setDefaultValue(parameter->getDefaultNormalized(part));
            CParameterInstance* instance = parameter->getInstance(part);
            // A range of 127 gives a wheel step of 1/127, one value per notch. A range of 0 would
            // divide by zero, so the earlier step stays.
            if (instance && instance->getRange() > 0) control->setWheelInc(1.f / instance->getRange());
        }
        // Stands outside the parameter block so that a kind without a single bound parameter is
        // refreshed too. It gets the resolved part, not currentPart.
        if (kind && kind->refresh) kind->refresh(view_control, model_, part);
    }
}

void EViewManager::loadViews(xmlNodePtr frameElement) {
    if (loaded_) return;
    readViews(frameElement, nullptr);
    loaded_ = true;
}

namespace {

void prepareChildren(xmlNodePtr element, int parent, EViewManager::PreparedViews& out) {
    for (xmlNodePtr node = element->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || !node->name ||
            controlTypeCode(reinterpret_cast<const char*>(node->name)) < 0)
            continue;
        auto view = std::make_unique<EViewPrototype>();
        if (!view->readXML(node)) continue;
        // Taken before the push, so it is this view's own index, and a parent comes before its
        // children. A frame with A holding B, then C, gives views A, B, C and parents -1, 0, -1.
        const int index = static_cast<int>(out.views.size());
        out.views.push_back(std::move(view));
        out.parents.push_back(parent);
        prepareChildren(node, index, out);
    }
}

} // namespace

EViewManager::PreparedViews EViewManager::prepareViews(xmlNodePtr frameElement) {
    PreparedViews prepared;
    if (frameElement) prepareChildren(frameElement, -1, prepared);
    return prepared;
}

void EViewManager::loadPreparedViews(PreparedViews prepared) {
    if (loaded_) return;
    loaded_ = true;
    // Without a model nothing is registered, and the views go with `prepared`.
    if (!model_) return;
    // release() empties the unique_ptr, so the raw pointers are kept here for the children to
    // find. A parent's index is smaller than its child's, so its slot is filled by then.
    std::vector<EViewPrototype*> registered(prepared.views.size(), nullptr);
    for (size_t i = 0; i < prepared.views.size(); ++i) {
        EViewPrototype* view = prepared.views[i].release();
        registered[i] = view;
        const int parent = prepared.parents[i];
        view->setParent(parent < 0 ? nullptr : registered[size_t(parent)]);
        registerView(view, false);
        registerCondition(view);
    }
}

void EViewManager::saveViews(xmlNodePtr frameElement) {
    writeViews(frameElement, nullptr);
}

void EViewManager::readViews(xmlNodePtr element, EViewObject* parent) {
    if (!element) return;
    for (xmlNodePtr node = element->children; node; node = node->next) {
        // Only a view element would be accepted; the rest (sizes, colours, text) is passed over.
        if (node->type != XML_ELEMENT_NODE || !node->name ||
            controlTypeCode(reinterpret_cast<const char*>(node->name)) < 0)
            continue;
        auto* view = new EViewPrototype;
        // Without a model nothing is registered; an object the registry does not own goes at once.
        if (!model_ || !view->readXML(node)) {
            delete view;
            continue;
        }
        view->setParent(parent);
        registerView(view, false);
        registerCondition(view);
        readViews(node, view);
    }
}

void EViewManager::writeViews(xmlNodePtr element, EViewObject* parent) {
    if (!element) return;
    // Children of each view in registry order, gathered once for the whole subtree.
    std::map<const EObject*, std::vector<EViewObject*>> children;
    for (EViewObject* view : allViews())
        children[view->getParent()].push_back(view);
    auto write = [&](auto& self, xmlNodePtr into, const EObject* of) -> void {
        auto it = children.find(of);
        if (it == children.end()) return;
        // If createXMLNode gives no node, the views below are left out as well.
        for (EViewObject* view : it->second)
            if (xmlNodePtr child = view->createXMLNode(into)) self(self, child, view);
    };
    write(write, element, parent);
}
