// Text drawn from an image: glyph g (character 32 + g) is the band of rows g*h .. g*h + h - 1 of the
// font image. The band's first row holds one marker pixel (opaque pure green) at column w + 1, w
// being the glyph's width; the glyph itself fills the band's other rows from column 0. Glyphs are
// drawn w + 1 pixels wide and the pen moves by w, so neighbours overlap by one column.
//
// The glyph height is the row of the first marker below row 0 within the top 5 % of the image (the
// image height / 96 without one); the glyph count is the image height / the glyph height.
#pragma once

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"

#include <string>
#include <vector>

namespace Ardent::GUI {

class BitmapFont {
public:
    static constexpr int kFirstCharacter = 32;
    static constexpr VSTGUI::CColor kMarker = {0, 255, 0, 255};
    // Vertical alignments of drawText; anything else centres.
    static constexpr int kTop = 32;
    static constexpr int kBottom = 64;

    explicit BitmapFont(VSTGUI::CBitmap* bitmap);
    virtual ~BitmapFont();
    BitmapFont(const BitmapFont&) = delete;
    BitmapFont& operator=(const BitmapFont&) = delete;

    // Keeps a reference and measures the glyphs.
    virtual void setBitmap(VSTGUI::CBitmap* bitmap);
    virtual VSTGUI::CBitmap* getBitmap() const { return bitmap_; }
    virtual int getGlyphHeight() const { return glyphHeight_; }
    // The sum of the widths of the characters that have a glyph.
    virtual int getTextWidth(const char* text) const;
    // Horizontal alignment 0 left, 1 centre, 2 right. A line feed starts a new line h + 2 lower;
    // where the rectangle holds two lines or more, a blank before a word that would reach the
    // right edge (measured with the blank and the last glyph's extra column, as drawn) breaks the
    // line. Drawn within `rect`; opacity 255 draws the glyphs as they are, other values blend them.
    virtual void drawText(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect, const char* text,
                          int horizontalAlignment, int verticalAlignment, int opacity);
    virtual void measure();
    // The lines drawText makes of `text` in a left-aligned rectangle `width` wide that holds two
    // lines or more (the breaking blanks left out). A line is drawn getTextWidth + 1 wide.
    std::vector<std::string> breakLines(const char* text, int width) const;

    int getGlyphCount() const { return count_; }
    int getGlyphWidth(int glyph) const;

private:
    // Whether the blank at `blank`, the pen at `x`, starts a new line in a rectangle ending at `right`.
    bool breaksAt(const unsigned char* blank, int x, int right) const;
    bool hasGlyph(unsigned char c) const {
        return c >= kFirstCharacter && c < kFirstCharacter + count_ && c < 128;
    }

    VSTGUI::CBitmap* bitmap_ = nullptr;
    int count_ = 96;
    int glyphHeight_ = 0;
    std::vector<int> widths_;
};

} // namespace Ardent::GUI
