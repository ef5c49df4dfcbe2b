// A font whose glyphs are cells of a bitmap: one column of cells, one per character from code 32
// upwards. The first pixel row of a cell is reserved for a marker pixel (pure green) that ends
// the glyph; an image without markers is cut into 96 cells of equal height and full width (the
// editor's fonts are of that kind: 6 x 864 pixels, 96 cells of 9 rows, glyphs 6 pixels wide).
#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/CColor.h"
#include "platform/gui/CRect.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace VSTGUI {
class CBitmap;
class CDrawContext;
} // namespace VSTGUI

class EBitmapFont : public VSTGUI::CBaseObject {
public:
    static constexpr VSTGUI::CColor kMarkerColor = {0, 255, 0, 255};
    static constexpr int kFirstCharacter = 32;

    // Retains the bitmap and measures it.
    explicit EBitmapFont(VSTGUI::CBitmap* bitmap = nullptr);
    ~EBitmapFont() override;

    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EBitmapFont") == 0 || CBaseObject::isTypeOf(s);
    }
    const char* getClassName() const override { return "EBitmapFont"; }
    // Shares the bitmap; the copy has its own reference count.
    CBaseObject* newCopy() const override;

    virtual void setBitmap(VSTGUI::CBitmap* bitmap);
    virtual VSTGUI::CBitmap* getBitmap() const { return bitmap_; }
    virtual int getCharHeight() const { return cellHeight_; }
    // Sum of the glyph widths; characters outside the font add nothing.
    virtual int getStringWidth(const char* text) const;
    // Horizontal alignment 0 left, 1 centre, 2 right; vertical 32 top, 64 bottom, else middle.
    // Clipped to `rect`.
    virtual void drawString(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text,
                            int horizontal, int vertical, float alpha);
    virtual void measure();

    int getCharCount() const { return count_; }
    int getGlyphWidth(int index) const {
        return index >= 0 && index < static_cast<int>(widths_.size()) ? widths_[static_cast<size_t>(index)]
                                                                      : 0;
    }

private:
    EBitmapFont(const EBitmapFont& other);

    // The text's glyphs side by side on a transparent image of the text's width; null when a
    // glyph of it has no width to place (then each glyph is drawn on its own).
    VSTGUI::CBitmap* textImage(const char* text, int width);
    void forgetTextImages();

    VSTGUI::CBitmap* bitmap_ = nullptr;
    // Pages redraw the same labels over and over: one image per text instead of a paint per glyph.
    std::unordered_map<std::string, VSTGUI::CBitmap*> textImages_;
    int count_ = 96;
    int cellHeight_ = 0;
    std::vector<int> widths_;
};
