/*
 * Measures a font image once and then lays out and draws text from the result. Setting a bitmap
 * runs the measurement, which fills the glyph height, the count and the width table; text width,
 * line breaking and drawing all read these. The breaking rule is shared by drawing and by the
 * method that only returns the lines, so both split text alike.
 */
#include "platform/gui/BitmapFont.h"

#include "platform/gui/COffscreenContext.h"

#include <cmath>

namespace Ardent::GUI {

using VSTGUI::CColor;
using VSTGUI::CPoint;
using VSTGUI::CRect;

BitmapFont::BitmapFont(VSTGUI::CBitmap* bitmap) {
    // A virtual call made in a constructor runs this class's version, so overrides of setBitmap or
    // measure in a derived class are not reached from here.
    setBitmap(bitmap);
}

BitmapFont::~BitmapFont() {
    if (bitmap_) bitmap_->forget();
}

void BitmapFont::setBitmap(VSTGUI::CBitmap* bitmap) {
    // Remembered before the old one is forgotten: if both are the same bitmap and this font holds
    // its last reference, the other order would delete it.
    if (bitmap) bitmap->remember();
    if (bitmap_) bitmap_->forget();
    bitmap_ = bitmap;
    measure();
}

void BitmapFont::measure() {
    if (!bitmap_) return;
    const int width = static_cast<int>(bitmap_->getWidth()), height = static_cast<int>(bitmap_->getHeight());
    // Read back as drawn over black, as the window would show it.
    VSTGUI::COffscreenContext image(nullptr, width > 0 ? width : 1, height > 0 ? height : 1,
                                    VSTGUI::kBlackCColor);
    image.drawBitmap(bitmap_, CRect(0, 0, width, height));
    // Searches from the right edge, so the rightmost marker of a row counts; -1 means the row has
    // none.
    auto markerAt = [&](int row) {
        for (int x = width - 1; x >= 0; --x)
            if (image.getPixel(x, row) == kMarker) return x;
        return -1;
    };
    count_ = 96;
    glyphHeight_ = height / 96;
    const int limit = static_cast<int>(std::trunc(height * 0.05));
    // Row 0 is left out because glyph 0 has its own marker there; the next marked row starts glyph
    // 1. In an image 1920 high, rows 1 to 95 are searched, and a first marker in row 20 gives
    // height 20 and 96 glyphs.
    for (int y = 1; y < limit; ++y) {
        if (markerAt(y) >= 0) {
            glyphHeight_ = y;
            count_ = height / y;
            break;
        }
    }
    // A glyph whose row has no marker keeps the full image width.
    widths_.assign(static_cast<size_t>(count_), width);
    for (int g = 0; g < count_; ++g) {
        const int x = markerAt(g * glyphHeight_);
        // A marker in column 0 would give a negative width: the glyph is empty then.
        if (x >= 0) widths_[static_cast<size_t>(g)] = x > 0 ? x - 1 : 0;
    }
}

int BitmapFont::getGlyphWidth(int glyph) const {
    if (glyph < 0 || glyph >= static_cast<int>(widths_.size())) return 0;
    return widths_[static_cast<size_t>(glyph)];
}

// Bytes are read as unsigned so that those above 127 fail the glyph test instead of turning
// negative. A line feed has no glyph and adds nothing, so the lines of a longer text are summed.
int BitmapFont::getTextWidth(const char* text) const {
    if (!text || !bitmap_) return 0;
    int w = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (hasGlyph(*p)) w += getGlyphWidth(*p - kFirstCharacter);
    return w;
}

bool BitmapFont::breaksAt(const unsigned char* blank, int x, int right) const {
    // Measured as drawn: the blank, the word after it, and the last glyph's extra column.
    int end = x + getGlyphWidth(' ' - kFirstCharacter);
    for (const unsigned char* q = blank + 1; *q && *q != ' ' && *q != '\n'; ++q)
        if (hasGlyph(*q)) end += getGlyphWidth(*q - kFirstCharacter);
    // Reaching the edge already breaks, because the last glyph is drawn one column wider than its
    // width. With the pen at 60, a blank of 4 and a word of 30, the end is 94: a right edge of 94
    // breaks, 95 does not.
    return end >= right;
}

std::vector<std::string> BitmapFont::breakLines(const char* text, int width) const {
    // There is at least one line, an empty one for null text or no bitmap.
    std::vector<std::string> lines(1);
    if (!text || !bitmap_) return lines;
    int x = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if (c == '\n' || (c == ' ' && breaksAt(p, x, width))) {
            lines.emplace_back();
            x = 0;
            continue;
        }
        if (!hasGlyph(c)) continue;
        lines.back() += static_cast<char>(c);
        x += getGlyphWidth(c - kFirstCharacter);
    }
    return lines;
}

void BitmapFont::drawText(VSTGUI::CDrawContext* context, const CRect& rect, const char* text,
                          int horizontalAlignment, int verticalAlignment, int opacity) {
    if (!text || !bitmap_ || !context) return;
    const int textWidth = getTextWidth(text), h = glyphHeight_;
    const int left = static_cast<int>(rect.left), top = static_cast<int>(rect.top);
    const int right = static_cast<int>(rect.right), bottom = static_cast<int>(rect.bottom);
    int startX = left;
    // The halves are truncated separately: a text 31 wide between 0 and 100 starts at 50 - 15 =
    // 35.
    if (horizontalAlignment == 1)
        startX = static_cast<int>(std::trunc(left + (right - left) * 0.5)) -
                 static_cast<int>(std::trunc(textWidth * 0.5));
    else if (horizontalAlignment == 2)
        startX = right - textWidth;
    int y;
    if (verticalAlignment == kTop)
        y = top;
    else if (verticalAlignment == kBottom)
        y = bottom - h;
    else
        y = top + (bottom - top) / 2 - (h - 1) / 2;
    // Room is counted from the first line's top, not the rectangle's. With h 10 in 30 rows,
    // centred text starts at 11 and has 19 rows left, less than the 20 needed, so it does not
    // wrap.
    const bool wrap = bottom - y >= 2 * h;

    // The clip is narrowed to what the caller already allowed and put back at the end; an early
    // return from the loop would leave it narrowed.
    const CRect savedClip = context->getClipRect();
    CRect clip(rect);
    clip.bound(savedClip);
    context->setClipRect(clip);
    int x = startX;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if (c == '\n') {
            x = startX;
            y += h + 2;
            continue;
        }
        if (!hasGlyph(c)) continue;
        if (wrap && c == ' ' && breaksAt(p, x, right)) {
            x = startX;
            y += h + 2;
            continue;
        }
        const int g = c - kFirstCharacter, w = getGlyphWidth(g);
        CRect dest(x, y, x + w + 1, y + h - 1);
        CRect shown(dest);
        shown.bound(rect);
        if (!shown.isEmpty()) {
            // The 1 skips the marker row, and whatever the rectangle cuts off at the left or top
            // is skipped in the image too. Glyph 33 with h 20 starts at row 661, or at 664 when
            // its top 3 rows are cut.
            const CPoint source(shown.left - dest.left, g * h + 1 + (shown.top - dest.top));
            if (opacity == 255)
                bitmap_->drawTransparent(context, shown, source);
            else
                bitmap_->drawAlphaBlend(context, shown, source, static_cast<unsigned char>(opacity));
        }
        x += w;
    }
    context->setClipRect(savedClip);
}

} // namespace Ardent::GUI
