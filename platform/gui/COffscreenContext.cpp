#include "platform/gui/COffscreenContext.h"

namespace VSTGUI {

COffscreenContext::COffscreenContext(CBitmap* bitmap, bool adopt) : CDrawContext(bitmap), bitmap_(bitmap) {
    if (!adopt) bitmap_->remember();
}

COffscreenContext::COffscreenContext(CFrame*, long width, long height, const CColor& background)
    : COffscreenContext(new CBitmap(static_cast<CCoord>(width), static_cast<CCoord>(height)), true) {
    // A new image is all zero, which is every transparent colour premultiplied: clearing to one
    // would only write (and fault in) every page of it.
    if (background.alpha != 0) clear(background);
}

COffscreenContext::COffscreenContext(CBitmap* bitmap)
    : COffscreenContext(bitmap ? bitmap : new CBitmap(0, 0), !bitmap) {}

// The cairo context of the base holds its own reference to the pixels, so the bitmap can go first.
COffscreenContext::~COffscreenContext() {
    bitmap_->forget();
}

void COffscreenContext::copyFrom(CDrawContext* dest, const CRect& destRect, const CPoint& srcOffset) {
    if (dest) dest->drawBitmap(bitmap_, destRect, srcOffset, 1.f);
}

} // namespace VSTGUI
