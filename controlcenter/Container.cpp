/*
 * Lets the enabling expression decide whether a container and its children are drawn, with draw()
 * passing its whole area to drawRect().
 */
#include "controlcenter/Container.h"

namespace Ardent::GUI {

Container::Container(const VSTGUI::CRect& size, LogicEngine::Parameter* parameter,
                     VSTGUI::CBitmap* background)
    : VSTGUI::CViewContainer(size, nullptr, background), ControlEx(parameter) {}

void Container::draw(VSTGUI::CDrawContext* context) {
    drawRect(context, size);
}

void Container::drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) {
    refresh();
    if (isEnabledByExpression())
        VSTGUI::CViewContainer::drawRect(context, updateRect);
    else
        VSTGUI::CView::setDirty(false);
}

// Without the expression check, a hidden page with dirty children would go on asking for redraws
// that draw nothing.
bool Container::isDirty() const {
    return isEnabledByExpression() && VSTGUI::CViewContainer::isDirty();
}

Frame::Frame(const VSTGUI::CRect& size, VSTGUI::VSTGUIEditorInterface* editor)
    : VSTGUI::CFrame(size, nullptr, editor), ControlEx(nullptr) {}

Frame::~Frame() = default;

} // namespace Ardent::GUI
