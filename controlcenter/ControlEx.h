// The engine binding every container and control of the window carries: one parameter instance
// (its value and enabled state) and optionally one expression result (whether the view is shown and
// takes the mouse). Changes of either only mark the view; the next redraw refreshes it from the
// engine: a control's value from the parameter's normalized value, the mouse from both states.
#pragma once

#include "controlcenter/Notification.h"

namespace VSTGUI {
class CControl;
class CView;
} // namespace VSTGUI

namespace Ardent::LogicEngine {
class Parameter;
class Expression;
} // namespace Ardent::LogicEngine

namespace Ardent::GUI {

class ControlEx : public LogicEngine::Notification::Sink {
public:
    // Listens to the parameter (none allowed).
    explicit ControlEx(LogicEngine::Parameter* parameter);
    ~ControlEx() override;
    ControlEx(const ControlEx&) = delete;
    ControlEx& operator=(const ControlEx&) = delete;

    // Finds the view (and, for controls, the control) this binding belongs to; once the object is
    // complete.
    void bindView();
    // Listens to the expression; shown while its result for the index is not 0.
    void setExpression(LogicEngine::Expression* expression);

    void parameterChanged(LogicEngine::Parameter* parameter, int index, int tag, uintptr_t,
                          uintptr_t) override;
    void parameterEnabledChanged(LogicEngine::Parameter* parameter, int index, int tag, uintptr_t,
                                 uintptr_t) override;
    void expressionChanged(LogicEngine::Expression* expression, int index, int tag, uintptr_t,
                           uintptr_t) override;

    // A control's value := its range times x.
    virtual void setNormalizedValue(float x);
    // Takes the enabled state and the value from the engine.
    virtual void refresh();
    virtual void clearDirty();

    LogicEngine::Parameter* getParameter() const { return parameter_; }
    LogicEngine::Expression* getExpression() const { return expression_; }
    int getIndex() const { return index_; }
    bool isEnabledByExpression() const { return enabledByExpression_; }
    bool isEnabledByParameter() const { return enabledByParameter_; }
    // 255 while the parameter instance is enabled, 127 while it is disabled.
    int opacity() const;

protected:
    void markDirty();
    // Redraws the view's area at the next redraw, shown or not.
    void invalidateView();

    LogicEngine::Parameter* parameter_;
    LogicEngine::Expression* expression_ = nullptr;
    int index_ = 0;
    bool enabledByExpression_ = true;
    bool enabledByParameter_ = true;
    bool mouseAllowed_ = true;
    VSTGUI::CControl* control_ = nullptr;
    VSTGUI::CView* view_ = nullptr;
};

} // namespace Ardent::GUI
