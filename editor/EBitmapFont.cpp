/*
 * Measures a glyph bitmap once and then draws strings from it. Setting the bitmap runs the
 * measurement, which fixes the cell count, cell height and glyph widths that string width and
 * drawing rely on. Drawing places the text in its box, then paints one cached image of the whole
 * text, or glyph by glyph when no such image can be made. The cached images depend on the
 * measurements, so each new measurement drops them.
 */
#include "editor/EBitmapFont.h"

#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "platform/gui/COffscreenContext.h"

using namespace VSTGUI;

namespace {

// Bounds the memory of the text images; a page shows a few hundred texts.
constexpr size_t kMaxTextImages = 1024;

} // namespace

EBitmapFont::EBitmapFont(CBitmap* bitmap) {
    setBitmap(bitmap);
}

// The measurements are copied, but the text images are not: each font releases its own images, so
// the copy starts with an empty cache.
EBitmapFont::EBitmapFont(const EBitmapFont& other)
    : CBaseObject(other), bitmap_(other.bitmap_), count_(other.count_), cellHeight_(other.cellHeight_),
      widths_(other.widths_) {
    if (bitmap_) bitmap_->remember();
}

EBitmapFont::~EBitmapFont() {
    forgetTextImages();
    if (bitmap_) bitmap_->forget();
}

void EBitmapFont::forgetTextImages() {
    for (auto& [text, image] : textImages_)
        if (image) image->forget();
    textImages_.clear();
}

CBaseObject* EBitmapFont::newCopy() const {
    return new EBitmapFont(*this);
}

// The new bitmap is retained before the old one is released, so setting the same bitmap again
// cannot destroy it in between.
void EBitmapFont::setBitmap(CBitmap* bitmap) {
    if (bitmap) bitmap->remember();
    if (bitmap_) bitmap_->forget();
    bitmap_ = bitmap;
    measure();
}

void EBitmapFont::measure() {
    forgetTextImages();
    if (!bitmap_) return;
    const int w = static_cast<int>(bitmap_->getWidth());
    const int h = static_cast<int>(bitmap_->getHeight());
    count_ = 96;
    // The factor is slightly above 1/96, so cutting off the fraction does not lose a row: 864 rows
    // give 9, not 8.
    cellHeight_ = static_cast<int>(h * 0.010416667);
    if (h * 0.05 > 1) {
        bool found = false;
        // The first marker below row 0 starts the second cell, so its row is the cell height. Row
        // 0 is left out because a marker there belongs to the first cell. With 864 rows the search
        // covers rows 1 to 43, and a marker in row 12 gives 72 cells.
        for (int y = 1; !found && y < h * 0.05; ++y)
            for (int x = w - 1; x >= 0; --x)
                if (bitmap_->getPixel(x, y) == kMarkerColor) {
                    cellHeight_ = y;
                    count_ = h / y;
                    found = true;
                    break;
                }
    }
    widths_.assign(static_cast<size_t>(count_), w);
    for (int i = 0; i < count_; ++i) {
        const int row = i * cellHeight_;
        for (int x = w - 1; x >= 0; --x)
            if (bitmap_->getPixel(x, row) == kMarkerColor) {
                // A marker in column 7 gives a width of 6. One in column 0 gives -1, which
                // textImage refuses to place.
                widths_[static_cast<size_t>(i)] = x - 1;
                break;
            }
    }
}

int EBitmapFont::getStringWidth(const char* text) const {
    if (!text || !bitmap_) return 0;
    int width = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        // 'A' is 65 and gives cell 33. Reading the bytes as unsigned keeps those above 127 from
        // turning into negative indexes.
        const int i = *c - kFirstCharacter;
        if (i >= 0 && i < count_) width += widths_[static_cast<size_t>(i)];
    }
    return width;
}

void EBitmapFont::drawString(CDrawContext* context, const CRect& r, const char* text, int horizontal,
                             int vertical, float alpha) {
    if (!context || !text || !bitmap_) return;
    int tw = getStringWidth(text);
    // A text wider than the box shows its start, in whole glyphs, whatever the alignment: centred
    // or right-aligned it would lose its start and a glyph cut through at each edge.
    std::string fitting;
    if (const int room = static_cast<int>(r.right - r.left); tw > room) {
        tw = 0;
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
            const int i = *c - kFirstCharacter;
            const int gw = i >= 0 && i < count_ ? widths_[static_cast<size_t>(i)] : 0;
            if (tw + gw > room) break;
            tw += gw;
            fitting.push_back(static_cast<char>(*c));
        }
        // The text now points into the shortened string, which is declared outside this block so
        // that it lasts until the drawing is done. In a box 20 wide, glyphs of 6 leave three
        // characters and a width of 18.
        text = fitting.c_str();
        horizontal = 0;
    }
    int x;
    if (horizontal == 1)
        x = static_cast<int>((r.right - r.left) * 0.5 + r.left) - static_cast<int>(tw * 0.5);
    else if (horizontal == 2)
        x = static_cast<int>(r.right - tw);
    else
        x = static_cast<int>(r.left);
    // The visible glyph is one row lower than its cell, as the marker row is not drawn. In a box
    // from 0 to 20 with cells of 9, the middle case gives 10 - 4 = 6.
    int y;
    if (vertical == 32)
        y = static_cast<int>(r.top);
    else if (vertical == 64)
        y = static_cast<int>(r.bottom - cellHeight_);
    else
        y = static_cast<int>((r.bottom - r.top) * 0.5) + static_cast<int>(r.top) -
            static_cast<int>((cellHeight_ - 1) * 0.5);

    const CRect savedClip = context->getClipRect();
    CRect clip(r);
    clip.bound(savedClip);
    context->setClipRect(clip);
    if (CBitmap* image = textImage(text, tw)) {
        CRect dest(x, y, x + tw, y + cellHeight_ - 1);
        dest.bound(r);
        // When the box cuts the image at the left or top, the offset skips the same number of
        // pixels, so the rest stays in place.
        if (!dest.isEmpty()) image->draw(context, dest, CPoint(dest.left - x, dest.top - y), alpha);
        context->setClipRect(savedClip);
        return;
    }
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        const int i = *c - kFirstCharacter;
        if (i < 0 || i >= count_) continue;
        const int gw = widths_[static_cast<size_t>(i)];
        CRect glyph(x, y, x + gw, y + cellHeight_ - 1);
        CRect dest(glyph);
        dest.bound(r);
        // The added 1 steps over the marker row: cell 33 with a height of 9 is read from row 298.
        const CPoint offset(dest.left - x, double(i) * cellHeight_ + 1 + (dest.top - y));
        if (!dest.isEmpty()) bitmap_->draw(context, dest, offset, alpha);
        x += gw;
    }
    context->setClipRect(savedClip);
}

// The cache owns the result, which stays valid until the images are next dropped. The text alone
// is the key because its width follows from the measurements. A null result is cached too, so a
// text that cannot be placed is not checked again.
CBitmap* EBitmapFont::textImage(const char* text, int width) {
    if (width <= 0 || cellHeight_ <= 1) return nullptr;
    auto known = textImages_.find(text);
    if (known != textImages_.end()) return known->second;
    CBitmap* made = nullptr;
    bool placeable = true;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        const int i = *c - kFirstCharacter;
        if (i >= 0 && i < count_ && widths_[static_cast<size_t>(i)] < 0) placeable = false;
    }
    if (placeable) {
        // Each glyph lands on transparent pixels of its own, so painting the image with an alpha
        // gives what painting each glyph with it gives.
        COffscreenContext image(nullptr, width, cellHeight_ - 1, kTransparentCColor);
        int x = 0;
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
            const int i = *c - kFirstCharacter;
            if (i < 0 || i >= count_) continue;
            const int gw = widths_[static_cast<size_t>(i)];
            if (gw > 0)
                bitmap_->draw(&image, CRect(x, 0, x + gw, cellHeight_ - 1), CPoint(0, double(i) * cellHeight_ + 1),
                              1.0f);
            x += gw;
        }
        made = image.getBitmap();
        made->remember();
    }
    // A full cache is emptied as a whole. The new image is not in it yet and so survives.
    if (textImages_.size() >= kMaxTextImages) forgetTextImages();
    textImages_.emplace(text, made);
    return made;
}
