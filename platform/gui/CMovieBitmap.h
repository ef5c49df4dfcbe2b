// A film strip that shows its value: the background bitmap holds `subPixmaps` images of
// `heightOfOneImage` stacked from the top, and a value of 0..1 picks image round(value * (n - 1)).
// It takes no input.
#pragma once

#include "platform/gui/CControl.h"

namespace VSTGUI {

class CMovieBitmap : public CControl {
public:
    CMovieBitmap(const CRect& size, CControlListener* listener, long tag, long subPixmaps,
                 CCoord heightOfOneImage, CBitmap* background, const CPoint& offset = CPoint(0, 0));
    // One image per view height.
    CMovieBitmap(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                 const CPoint& offset = CPoint(0, 0));

    void draw(CDrawContext* context) override;

    long getNumSubPixmaps() const { return subPixmaps_; }
    void setNumSubPixmaps(long n) { subPixmaps_ = n < 1 ? 1 : n; }
    CCoord getHeightOfOneImage() const { return heightOfOneImage_; }
    void setHeightOfOneImage(CCoord h) { heightOfOneImage_ = h; }
    // The image the value shows, 0..subPixmaps - 1.
    long currentImage() const;

    CLASS_METHODS(CMovieBitmap, CControl)

protected:
    CPoint offset;

private:
    long subPixmaps_;
    CCoord heightOfOneImage_;
};

} // namespace VSTGUI
