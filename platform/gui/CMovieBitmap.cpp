/*
 * Picks one image of a vertical strip from the control's value and draws it at the view's place.
 * draw() asks currentImage() for the index and moves the source point down by that many image
 * heights, so the value is read afresh on each draw.
 */
#include "platform/gui/CMovieBitmap.h"

#include <cmath>

namespace VSTGUI {

CMovieBitmap::CMovieBitmap(const CRect& size, CControlListener* listener, long tag, long subPixmaps,
                           CCoord heightOfOneImage, CBitmap* background, const CPoint& offset)
    : CControl(size, listener, tag, background), offset(offset), subPixmaps_(subPixmaps < 1 ? 1 : subPixmaps),
      heightOfOneImage_(heightOfOneImage) {}

// The count is the whole number of view heights in the bitmap: 300 over 50 gives 6 images, and 320
// gives 6 too.
CMovieBitmap::CMovieBitmap(const CRect& size, CControlListener* listener, long tag, CBitmap* background,
                           const CPoint& offset)
    : CMovieBitmap(
          size, listener, tag,
          background && size.height() > 0 ? static_cast<long>(background->getHeight() / size.height()) : 1,
          size.height(), background, offset) {}

long CMovieBitmap::currentImage() const {
    float range = getMax() - getMin();
    float x = range > 0 ? (getValue() - getMin()) / range : 0.f;
    if (!(x > 0.f)) x = 0.f; // also NaN
    if (x > 1.f) x = 1.f;
    // Adding 0.5 before the cast rounds to the nearest image: with 5 images, 0.6 gives 2.9 and so
    // image 2.
    return static_cast<long>(x * static_cast<float>(subPixmaps_ - 1) + 0.5f);
}

void CMovieBitmap::draw(CDrawContext* context) {
    CBitmap* b = getBackground();
    if (b) {
        CPoint where(offset.x, offset.y + heightOfOneImage_ * static_cast<CCoord>(currentImage()));
        if (getTransparency())
            b->drawTransparent(context, size, where);
        else
            b->draw(context, size, where);
    }
    setDirty(false);
}

} // namespace VSTGUI
