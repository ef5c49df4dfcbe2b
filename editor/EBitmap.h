// A bitmap of the editor: a PNG resource named by its file name that can also draw itself
// stretched by nine-part tiling. The inset gives the widths of the border strips; in tiled mode
// the corners are drawn as they are, the edges repeat along their length and the centre repeats
// both ways, so a small image fills a panel of any size.
#pragma once

#include "editor/EObject.h"
#include "platform/gui/CBitmap.h"

#include <string>

class EBitmap : public VSTGUI::CBitmap {
public:
    // Loads "PNG/<name>"; without such a resource the bitmap stays unloaded.
    explicit EBitmap(const std::string& name);
    // Shares the other's pixels; no name, plain drawing, no inset.
    explicit EBitmap(const VSTGUI::CBitmap& other);

    // Plain drawing (VSTGUI's) or, with a tile mode, nine-part drawing over `rect` (the offset
    // is not used then).
    void draw(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect,
              const VSTGUI::CPoint& offset = VSTGUI::CPoint(0, 0), float alpha = 1.f) override;

    virtual void setTileMode(int mode) { tileMode_ = mode; }
    virtual int getTileMode() const { return tileMode_; }
    virtual void setInsetRect(const EFloatRect& inset) { inset_ = inset; }
    virtual EFloatRect getInsetRect() const { return inset_; }
    virtual void drawNinePart(VSTGUI::CDrawContext* context, const VSTGUI::CRect& dest, int flag,
                              float alpha);
    virtual const std::string& getName() const { return name_; }
    using CBitmap::getPixel;
    virtual VSTGUI::CColor getPixel(const VSTGUI::CPoint& where) const;
    // The nine parts of `outer` around `inset`: edges top, left, right, bottom, the corners
    // top-left, top-right, bottom-left, bottom-right, then the centre.
    static void calcPartRects(const VSTGUI::CRect& outer, const EFloatRect& inset, VSTGUI::CRect parts[9]);
    // Repeats `source` over `dest`, cut at its right and bottom edges; nothing when either is empty.
    virtual void drawPartTiled(VSTGUI::CDrawContext* context, const VSTGUI::CRect& source,
                               const VSTGUI::CRect& dest, int flag, float alpha);

    const char* getClassName() const override { return "EBitmap"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EBitmap") == 0 || CBitmap::isTypeOf(s);
    }

private:
    std::string name_;
    int tileMode_ = 0;
    EFloatRect inset_{};
};
