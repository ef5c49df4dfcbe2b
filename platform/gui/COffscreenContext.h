// A draw context on an image of its own (or on a given bitmap) whose pixels can be read back
// and copied into another context. The frame draws into one of these and shows it on screen.
#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"

#include <string>

namespace VSTGUI {

class CFrame;

class COffscreenContext : public CDrawContext {
public:
    // A new image of the given size, cleared to `background`; with a transparent background its
    // pixels stay untouched until drawn. The frame may be null.
    COffscreenContext(CFrame* frame, long width, long height, const CColor& background = kBlackCColor);
    // Draws into `bitmap` (retained) as it is.
    explicit COffscreenContext(CBitmap* bitmap);
    ~COffscreenContext() override;

    CCoord getWidth() const { return bitmap_->getWidth(); }
    CCoord getHeight() const { return bitmap_->getHeight(); }
    CBitmap* getBitmap() const { return bitmap_; }

    // Copies the image, from `srcOffset` on, into `dest` at `destRect`.
    void copyFrom(CDrawContext* dest, const CRect& destRect, const CPoint& srcOffset = CPoint(0, 0));

    // Un-premultiplied colour of a pixel; transparent black outside the image.
    CColor getPixel(int x, int y) const { return bitmap_->getPixel(x, y); }
    bool writePNG(const std::string& path) const { return bitmap_->writePNG(path); }

    const char* getClassName() const override { return "COffscreenContext"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "COffscreenContext") == 0 || CDrawContext::isTypeOf(s);
    }

private:
    COffscreenContext(CBitmap* bitmap, bool adopt);

    CBitmap* bitmap_;
};

} // namespace VSTGUI
