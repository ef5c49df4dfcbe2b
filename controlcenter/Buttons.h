// The window's buttons. A button shows the first image of its two-image strip while its value is
// 0 and the second otherwise, at half opacity while its parameter instance is disabled; pressing it
// flips the value, which the manager stores into the parameter (1 sets the maximum).
//
// A radio button shows the second image while the parameter equals the button's value, and a press
// or a drag onto it sets the parameter to that value.
//
// An animated button shows its still image (its background, like a button) until its expression
// reaches 2 while its parameter is 0; then it plays its animation forwards and backwards, one frame
// per redraw, its own 50 ms timer asking for the redraws.
#pragma once

#include "base/WindowThread.h"
#include "controlcenter/ControlEx.h"
#include "platform/gui/CMovieButton.h"

namespace Ardent::GUI {

class Button : public VSTGUI::CMovieButton, public ControlEx {
public:
    Button(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, VSTGUI::CBitmap* bitmap,
           LogicEngine::Parameter* parameter);

    void draw(VSTGUI::CDrawContext* context) override;

    CLASS_METHODS_NOCOPY(Button, CMovieButton)

protected:
    // Draws the strip's image `second` with the opacity.
    void drawImage(VSTGUI::CDrawContext* context, VSTGUI::CBitmap* bitmap, bool second);
    virtual bool showsSecondImage() const;
};

class RadioButton : public Button {
public:
    RadioButton(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, int value,
                VSTGUI::CBitmap* bitmap, LogicEngine::Parameter* parameter);

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;

    int getButtonValue() const { return value_; }

    CLASS_METHODS_NOCOPY(RadioButton, Button)

protected:
    bool showsSecondImage() const override;

private:
    VSTGUI::CMouseEventResult track(const VSTGUI::CPoint& where);

    int value_;
};

class AnimButton : public VSTGUI::CMovieButton, public ControlEx, public Threading::WindowThread {
public:
    static constexpr UINT_PTR kTimer = 1;
    static constexpr UINT kPeriodMs = 50;

    // `still` is the background; frames of the animation are `frameHeight` high (the still image's
    // two images too).
    AnimButton(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
               VSTGUI::CBitmap* still, VSTGUI::CBitmap* animation, int frameCount, VSTGUI::CCoord frameHeight,
               LogicEngine::Expression* expression, LogicEngine::Parameter* parameter);
    ~AnimButton() override;

    void draw(VSTGUI::CDrawContext* context) override;
    void refresh() override;
    void expressionChanged(LogicEngine::Expression* expression, int index, int tag, uintptr_t,
                           uintptr_t) override;
    void timer(UINT_PTR id) override;
    int run() override { return 0; }

    bool isAnimating() const { return animating_; }
    int getFrame() const { return frame_; }

    CLASS_METHODS_NOCOPY(AnimButton, CMovieButton)

private:
    LogicEngine::Expression* ownExpression_;
    VSTGUI::CBitmap* animation_;
    VSTGUI::CPoint offset_;
    int direction_ = 1;
    bool animating_ = false;
    int frame_ = 0;
    int frameCount_;
};

} // namespace Ardent::GUI
