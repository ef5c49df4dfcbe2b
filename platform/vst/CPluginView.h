// A plug-in view in the shape of the SDK's CPluginView: it keeps its rectangle, the parent window
// the host attached it to and the host's frame, and tells a derived view when it is attached to
// and removed from its parent. Platform types, input and resizing answer "not supported" until a
// derived view says otherwise.
#pragma once

#include "platform/vst/FObject.h"
#include "platform/vst/IPlugView.h"

namespace Steinberg {

class CPluginView : public FObject, public IPlugView {
public:
    explicit CPluginView(const ViewRect* rect = nullptr);
    ~CPluginView() override;

    const ViewRect& getRect() const { return rect; }
    void setRect(const ViewRect& r) { rect = r; }
    bool isAttached() const { return systemWindow != nullptr; }
    void* getSystemWindow() const { return systemWindow; }
    IPlugFrame* getFrame() const { return plugFrame; }

    // Called after the parent is kept, and before it is forgotten.
    virtual void attachedToParent() {}
    virtual void removedFromParent() {}

    // ---- FUnknown: answers IPlugView, FUnknown and IDependent ----
    tresult PLUGIN_API queryInterface(const TUID _iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return FObject::addRef(); }
    uint32 PLUGIN_API release() override { return FObject::release(); }

    // ---- IPlugView ----
    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override { return kNotImplemented; }
    tresult PLUGIN_API attached(void* parent, FIDString type) override;
    tresult PLUGIN_API removed() override;
    tresult PLUGIN_API onWheel(float distance) override { return kResultFalse; }
    tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override { return kResultFalse; }
    tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override { return kResultFalse; }
    tresult PLUGIN_API getSize(ViewRect* size) override;
    tresult PLUGIN_API onSize(ViewRect* newSize) override;
    tresult PLUGIN_API onFocus(TBool state) override { return kResultFalse; }
    // Keeps the frame without a reference (the host owns it and outlives the attachment).
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override {
        plugFrame = frame;
        return kResultTrue;
    }
    tresult PLUGIN_API canResize() override { return kResultFalse; }
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override { return kResultFalse; }

protected:
    ViewRect rect;
    void* systemWindow = nullptr;
    IPlugFrame* plugFrame = nullptr;
};

} // namespace Steinberg
