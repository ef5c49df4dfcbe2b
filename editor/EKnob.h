// Knobs and sliders: a film strip whose image follows the value (a strip of n images shows image
// int(n * value), at most the last), changed by dragging, the arrow keys and the wheel. EKnob
// drags as the view layer's knob does (by the frame's knob mode); ELinearKnob and its six classes
// drag along one axis instead: a knob covers its whole range in two pixels per step of its
// parameter, a slider in its own length and jumps to the click in the circular knob mode. Shift
// makes any drag finer by the zoom factor without a jump when it is pressed or released.
//
// The inverse classes store 1 - x for every value x they are given and report 1 - stored, so
// their strip runs the other way and dragging up or right lowers the parameter.
#pragma once

#include "editor/EControlEx.h"
#include "platform/gui/CKnob.h"

class EKnob : public VSTGUI::CAnimKnob, public EControlEx {
public:
    EKnob(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, long subPixmaps,
          VSTGUI::CCoord heightOfOneImage, VSTGUI::CBitmap* background);
    EKnob(const EKnob& other);

    const char* getClassName() const override { return "EKnob"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EKnob") == 0 || CAnimKnob::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EKnob(*this); }

    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    // With the pixel hit test, a fully transparent (alpha 7 or less) or pure green pixel of the
    // first image lets the click through.
    bool hitTest(const VSTGUI::CPoint& where, const long buttons = -1) override;
    // Left/Down step -1, Up/Right +1 (a tenth with Shift), in wheel increments, held in the range.
    long onKeyDown(VstKeyCode& keyCode) override;
    // The image height follows the view height; the mouse area stays where it is.
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;

    virtual void setPixelHitTest(bool on) { pixelHitTest_ = on; }
    virtual bool getPixelHitTest() const { return pixelHitTest_; }
    // The image a value shows.
    long imageFor(float value) const;

private:
    bool pixelHitTest_ = false;
};

class ELinearKnob : public EKnob {
public:
    enum Orientation { kHorizontal = 1, kVertical = 2 };

    ELinearKnob(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, long subPixmaps,
                VSTGUI::CCoord heightOfOneImage, VSTGUI::CBitmap* background, bool slider, int orientation);
    ELinearKnob(const ELinearKnob& other) = default;

    const char* getClassName() const override { return "ELinearKnob"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "ELinearKnob") == 0 || EKnob::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new ELinearKnob(*this); }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;

    bool isSlider() const { return slider_; }
    int getOrientation() const { return orientation_; }
    float getPixelsPerRange() const { return pixelsPerRange_; }

private:
    float pixelsInUse(long buttons) const;

    bool slider_;
    int orientation_;
    float pixelsPerRange_ = 0.f;
    float pixelsInUse_ = 0.f;
    VSTGUI::CPoint press_, last_;
    float entryValue_ = 0.f;
    long buttons_ = 0;
};

// The six fixed kinds: vertical and horizontal knobs and sliders, and the inverse knobs.
#define ORVIX_LINEAR_KNOB(Name, Slider, Orientation)                                                         \
    class Name : public ELinearKnob {                                                                        \
    public:                                                                                                  \
        Name(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, long subPixmaps,       \
             VSTGUI::CCoord heightOfOneImage, VSTGUI::CBitmap* background)                                   \
            : ELinearKnob(size, listener, tag, subPixmaps, heightOfOneImage, background, Slider,             \
                          Orientation) {}                                                                    \
        const char* getClassName() const override { return #Name; }                                          \
        bool isTypeOf(const char* s) const override {                                                        \
            return std::strcmp(s, #Name) == 0 || ELinearKnob::isTypeOf(s);                                   \
        }                                                                                                    \
        VSTGUI::CView* newCopy() const override { return new Name(*this); }                                  \
    };

ORVIX_LINEAR_KNOB(EVerticalKnob, false, ELinearKnob::kVertical)
ORVIX_LINEAR_KNOB(EHorizontalKnob, false, ELinearKnob::kHorizontal)
ORVIX_LINEAR_KNOB(EVerticalSlider, true, ELinearKnob::kVertical)
ORVIX_LINEAR_KNOB(EHorizontalSlider, true, ELinearKnob::kHorizontal)

#define ORVIX_INVERSE_KNOB(Name, Orientation)                                                                \
    class Name : public ELinearKnob {                                                                        \
    public:                                                                                                  \
        Name(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, long subPixmaps,       \
             VSTGUI::CCoord heightOfOneImage, VSTGUI::CBitmap* background)                                   \
            : ELinearKnob(size, listener, tag, subPixmaps, heightOfOneImage, background, false,              \
                          Orientation) {}                                                                    \
        const char* getClassName() const override { return #Name; }                                          \
        bool isTypeOf(const char* s) const override {                                                        \
            return std::strcmp(s, #Name) == 0 || ELinearKnob::isTypeOf(s);                                   \
        }                                                                                                    \
        VSTGUI::CView* newCopy() const override { return new Name(*this); }                                  \
        void setValue(float value) override { setStoredValue(1.f - value); }                                 \
        float getValue() const override { return 1.f - storedValue(); }                                      \
        virtual void setInvertedValue(float value) { setStoredValue(1.f - value); }                          \
    };

ORVIX_INVERSE_KNOB(EInverseVerticalKnob, ELinearKnob::kVertical)
ORVIX_INVERSE_KNOB(EInverseHorizontalKnob, ELinearKnob::kHorizontal)

#undef ORVIX_LINEAR_KNOB
#undef ORVIX_INVERSE_KNOB
