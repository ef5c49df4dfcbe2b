/*
 * Ties a view to one parameter instance and, if set, one expression result. Notifications for
 * another index are ignored; the others only mark the view, and refresh later pulls the enabled
 * state and value from the engine. Until bindView has run both view pointers are null, and marking
 * or refreshing leaves the view untouched.
 */
#include "controlcenter/ControlEx.h"

#include "controlcenter/Expression.h"
#include "controlcenter/Parameter.h"
#include "platform/gui/CControl.h"

namespace Ardent::GUI {

ControlEx::ControlEx(LogicEngine::Parameter* parameter) : parameter_(parameter) {
    if (parameter_) parameter_->addSink(this);
}

// Both are called here, so the parameter and the expression must still exist when the view is
// destroyed.
ControlEx::~ControlEx() {
    if (parameter_) parameter_->removeSink(this);
    if (expression_) expression_->removeSink(this);
}

// The casts cross to a sibling base class, which works only on the complete object; in this
// class's constructor they would give null.
void ControlEx::bindView() {
    view_ = dynamic_cast<VSTGUI::CView*>(this);
    control_ = dynamic_cast<VSTGUI::CControl*>(this);
}

void ControlEx::setExpression(LogicEngine::Expression* expression) {
    if (expression_) expression_->removeSink(this);
    expression_ = expression;
    if (!expression) return;
    expression->addSink(this);
    // Evaluated at once, so the view need not wait for a first notification; a missing result
    // counts as 0.
    LogicEngine::Result* r = expression->getResult(index_);
    enabledByExpression_ = (r ? r->evaluate(0) : 0) != 0;
}

void ControlEx::markDirty() {
    if (view_) view_->setDirty(true);
}

void ControlEx::invalidateView() {
    if (!view_) return;
    if (view_->getFrame())
        view_->invalid();
    else
        view_->setDirty(true);
}

void ControlEx::parameterChanged(LogicEngine::Parameter*, int index, int, uintptr_t, uintptr_t) {
    if (index == index_) markDirty();
}

void ControlEx::parameterEnabledChanged(LogicEngine::Parameter*, int index, int, uintptr_t, uintptr_t) {
    if (index == index_) markDirty();
}

void ControlEx::expressionChanged(LogicEngine::Expression* expression, int index, int, uintptr_t, uintptr_t) {
    if (index != index_ || !expression) return;
    enabledByExpression_ = expression->getResultValue(index) != 0;
    // Hiding must uncover what lies below, so the whole area is redrawn.
    invalidateView();
}

void ControlEx::refresh() {
    if (parameter_) enabledByParameter_ = parameter_->isEnabled(index_);
    if (view_) view_->setMouseEnabled(enabledByParameter_ && enabledByExpression_ && mouseAllowed_);
    if (parameter_) setNormalizedValue(parameter_->getNormalized(index_));
}

void ControlEx::setNormalizedValue(float x) {
    if (control_) control_->setValue((control_->getMax() - control_->getMin()) * x);
}

void ControlEx::clearDirty() {
    if (view_) view_->setDirty(false);
}

int ControlEx::opacity() const {
    return enabledByParameter_ ? 255 : 127;
}

} // namespace Ardent::GUI
