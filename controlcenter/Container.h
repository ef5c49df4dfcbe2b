// Containers and the frame of the window, with the engine binding. A container whose expression is
// false draws nothing, reports itself clean and stops taking the mouse at its next redraw, which is
// how the window switches pages: all pages lie on top of each other.
#pragma once

#include "controlcenter/ControlEx.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/CViewContainer.h"

namespace Ardent::GUI {

class Container : public VSTGUI::CViewContainer, public ControlEx {
public:
    Container(const VSTGUI::CRect& size, LogicEngine::Parameter* parameter, VSTGUI::CBitmap* background);

    void draw(VSTGUI::CDrawContext* context) override;
    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    bool isDirty() const override;

    CLASS_METHODS_NOCOPY(Container, CViewContainer)
};

class Frame : public VSTGUI::CFrame, public ControlEx {
public:
    // Opens headless; the window opens it in its system window.
    Frame(const VSTGUI::CRect& size, VSTGUI::VSTGUIEditorInterface* editor);
    ~Frame() override;

    CLASS_METHODS_NOCOPY(Frame, CFrame)
};

} // namespace Ardent::GUI
