/*
 * Picks plain or nine-part drawing by the tile mode. In the nine-part case one inset cuts both the
 * bitmap and the destination into nine rectangles, which are paired by index and painted one after
 * another. The cut is worked out anew on each draw, so a changed mode or inset shows the next time
 * the bitmap is drawn.
 */
#include "editor/EBitmap.h"

#include "platform/gui/CDrawContext.h"

#include <algorithm>
#include <cmath>

using namespace VSTGUI;

EBitmap::EBitmap(const std::string& name) : CBitmap(CResourceDescription(name)), name_(name) {}

EBitmap::EBitmap(const CBitmap& other) : CBitmap(other) {}

void EBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha) {
    if (tileMode_ == 0)
        CBitmap::draw(context, rect, offset, alpha);
    else
        drawNinePart(context, rect, 0, alpha);
}

CColor EBitmap::getPixel(const CPoint& where) const {
    return CBitmap::getPixel(static_cast<int>(where.x), static_cast<int>(where.y));
}

// The inner edges are sorted, so insets that together exceed the size still give an ordered
// centre: a width of 10 with 8 on both sides puts the edges at 8 and 2, and the centre runs from 2
// to 8. The closing normalize turns round a strip that an even larger inset has reversed.
void EBitmap::calcPartRects(const CRect& o, const EFloatRect& inset, CRect parts[9]) {
    const double l = o.left + inset.left, r = o.right - inset.right;
    const double t = o.top + inset.top, b = o.bottom - inset.bottom;
    const double x1 = std::min(l, r), x2 = std::max(l, r), y1 = std::min(t, b), y2 = std::max(t, b);
    parts[0] = CRect(x1, o.top, x2, y1);
    parts[1] = CRect(o.left, y1, x1, y2);
    parts[2] = CRect(x2, y1, o.right, y2);
    parts[3] = CRect(x1, y2, x2, o.bottom);
    parts[4] = CRect(o.left, o.top, x1, y1);
    parts[5] = CRect(x2, o.top, o.right, y1);
    parts[6] = CRect(o.left, y2, x1, o.bottom);
    parts[7] = CRect(x2, y2, o.right, o.bottom);
    parts[8] = CRect(x1, y1, x2, y2);
    for (int i = 0; i < 9; ++i)
        parts[i].normalize();
}

void EBitmap::drawNinePart(CDrawContext* context, const CRect& dest, int flag, float alpha) {
    CRect sourceParts[9], destParts[9];
    calcPartRects(CRect(0, 0, getWidth(), getHeight()), inset_, sourceParts);
    calcPartRects(dest, inset_, destParts);
    for (int i = 0; i < 9; ++i)
        drawPartTiled(context, sourceParts[i], destParts[i], flag, alpha);
}

void EBitmap::drawPartTiled(CDrawContext* context, const CRect& s, const CRect& d, int, float alpha) {
    const double w = s.width(), h = s.height();
    // An inset of 0 leaves the strip on that side empty, and it is skipped here; with no inset at
    // all only the centre is painted.
    if (!context || w <= 0 || h <= 0 || d.width() <= 0 || d.height() <= 0) return;
    // Whole-pixel parts repeat as one pattern; a fractional part keeps the copy by copy walk.
    if (w == std::trunc(w) && h == std::trunc(h) && s.left == std::trunc(s.left) && s.top == std::trunc(s.top)) {
        context->drawBitmapTiled(this, d, s, alpha);
        return;
    }
    for (double y = std::trunc(d.top); y < d.bottom; y = std::trunc(y + h))
        for (double x = std::trunc(d.left); x < d.right; x = std::trunc(x + w))
            context->drawBitmap(this, CRect(x, y, std::min(x + w, d.right), std::min(y + h, d.bottom)),
                                CPoint(s.left, s.top), alpha);
}
