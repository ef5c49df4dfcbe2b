// A two-state button drawn from a film strip of two images (off above on). A left press flips the
// value between the minimum and the maximum; while the button stays down, moving out of the view
// restores the value it had and moving back in flips it again. Every change is told to the listener.
#pragma once

#include "platform/gui/CControl.h"

namespace VSTGUI {

class CMovieButton : public CControl {
public:
    CMovieButton(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                 const CPoint& offset = CPoint(0, 0));
    CMovieButton(const CRect& size, CControlListener* listener, long tag, CCoord heightOfOneImage,
                 CBitmap* background, const CPoint& offset = CPoint(0, 0));

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const long& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const long& buttons) override;

    CCoord getHeightOfOneImage() const { return heightOfOneImage; }
    void setHeightOfOneImage(CCoord h) { heightOfOneImage = h; }

    CLASS_METHODS(CMovieButton, CControl)

protected:
    CPoint offset;
    CCoord heightOfOneImage;
    float buttonState = 0.f; // the value when the press began
    bool tracking = false;    // between a press and its release
};

} // namespace VSTGUI
