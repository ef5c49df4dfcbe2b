/*
 * Keeps a view's rectangle and parent window in step with the host's calls.
 */
#include "platform/vst/CPluginView.h"

namespace Steinberg {

CPluginView::CPluginView(const ViewRect* r) {
    if (r) rect = *r;
}

CPluginView::~CPluginView() = default;

tresult PLUGIN_API CPluginView::queryInterface(const TUID _iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // FUnknown is left to FObject, so it is answered through that base and not through IPlugView.
    if (queryInterfaceAs<IPlugView>(this, _iid, obj)) return kResultOk;
    return FObject::queryInterface(_iid, obj);
}

tresult PLUGIN_API CPluginView::attached(void* parent, FIDString type) {
    systemWindow = parent;
    attachedToParent();
    return kResultOk;
}

tresult PLUGIN_API CPluginView::removed() {
    // Runs before the window is cleared, so a derived view can still use getSystemWindow while
    // tearing down.
    removedFromParent();
    systemWindow = nullptr;
    return kResultOk;
}

tresult PLUGIN_API CPluginView::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    *size = rect;
    return kResultTrue;
}

tresult PLUGIN_API CPluginView::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    rect = *newSize;
    return kResultTrue;
}

} // namespace Steinberg
