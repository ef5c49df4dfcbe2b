// Knobs. CKnob draws a background and a handle line at the value's angle; CAnimKnob draws the
// value's image of a film strip instead. Both are dragged by the frame's knob mode: circular (the
// value follows the pointer's angle around the centre), relative circular (the angle moved adds
// to the value) or linear (up or right adds, 200 pixels for the whole range). Shift divides every
// movement by the zoom factor; Control with a left click sets the default value; the wheel steps
// by the wheel increment. Every change is told to the listener.
#pragma once

#include "platform/gui/CControl.h"

namespace VSTGUI {

class CKnob : public CControl {
public:
    CKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background, CBitmap* handle,
          const CPoint& offset = CPoint(0, 0));
    ~CKnob() override;
    CKnob(const CKnob& other);

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;
    bool onWheel(const CPoint& where, const float& distance, const long& buttons) override;

    // Angles in radians, clockwise on the screen from 3 o'clock; the range runs from the start.
    virtual void setStartAngle(float radians) { startAngle_ = radians; }
    float getStartAngle() const { return startAngle_; }
    virtual void setRangeAngle(float radians) { rangeAngle_ = radians; }
    float getRangeAngle() const { return rangeAngle_; }
    virtual void setZoomFactor(float f) { zoomFactor_ = f > 0 ? f : 1.f; }
    float getZoomFactor() const { return zoomFactor_; }
    virtual void setHandleBitmap(CBitmap* handle);
    CBitmap* getHandleBitmap() const { return handle_; }
    void setColorHandle(const CColor& c) { colorHandle_ = c; }

    // The value at a point (view coordinates of the parent) by its angle around the centre.
    virtual float valueFromPoint(const CPoint& where) const;

    CLASS_METHODS(CKnob, CControl)

protected:
    CPoint offset;
    // The value from 0..1 of the range.
    float normalized() const;

private:
    float angleOf(const CPoint& where) const;

    CBitmap* handle_ = nullptr;
    float startAngle_;
    float rangeAngle_;
    float zoomFactor_ = 10.f;
    CColor colorHandle_ = kWhiteCColor;
    // Drag state
    bool dragging_ = false;
    long mode_ = kCircularMode;
    CPoint first_;
    float startValue_ = 0.f;
    float lastAngle_ = 0.f;
};

class CAnimKnob : public CKnob {
public:
    CAnimKnob(const CRect& size, CControlListener* listener, long tag, long subPixmaps,
              CCoord heightOfOneImage, CBitmap* background, const CPoint& offset = CPoint(0, 0));
    // One image per view height.
    CAnimKnob(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
              const CPoint& offset = CPoint(0, 0));

    void draw(CDrawContext* context) override;

    long getNumSubPixmaps() const { return subPixmaps_; }
    void setNumSubPixmaps(long n) { subPixmaps_ = n < 1 ? 1 : n; }
    CCoord getHeightOfOneImage() const { return heightOfOneImage_; }
    void setHeightOfOneImage(CCoord h) { heightOfOneImage_ = h; }
    // Last image for the minimum.
    void setInverseBitmap(bool inverse) { inverse_ = inverse; }
    bool getInverseBitmap() const { return inverse_; }
    long currentImage() const;

    CLASS_METHODS(CAnimKnob, CKnob)

private:
    long subPixmaps_;
    CCoord heightOfOneImage_;
    bool inverse_ = false;
};

} // namespace VSTGUI
