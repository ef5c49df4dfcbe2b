// A rectangle given by its edges. Right and bottom lie just outside the area (a rectangle
// (0, 0, 10, 10) covers pixels 0 to 9).
#pragma once

#include "platform/gui/CPoint.h"

#include <algorithm>

namespace VSTGUI {

// Holds four edges and does the layout arithmetic on them: moving, resizing, hit tests,
// intersection and union. The changing methods work in place and return the rectangle itself, so
// calls can be chained. Edges are not forced into order, so width and height can be negative until
// normalize swaps them; isEmpty treats such a rectangle as empty.
class CRect {
public:
    constexpr CRect() = default;
    constexpr CRect(CCoord left, CCoord top, CCoord right, CCoord bottom)
        : left(left), top(top), right(right), bottom(bottom) {}
    // The second point is a size, not a corner: origin (10, 20) with size (30, 40) gives the edges
    // (10, 20, 40, 60).
    constexpr CRect(const CPoint& origin, const CPoint& size)
        : left(origin.x), top(origin.y), right(origin.x + size.x), bottom(origin.y + size.y) {}

    CCoord width() const { return right - left; }
    CCoord height() const { return bottom - top; }
    CCoord getWidth() const { return width(); }
    CCoord getHeight() const { return height(); }
    CRect& setWidth(CCoord w) {
        right = left + w;
        return *this;
    }
    CRect& setHeight(CCoord h) {
        bottom = top + h;
        return *this;
    }
    CPoint getTopLeft() const { return {left, top}; }
    CPoint getBottomRight() const { return {right, bottom}; }
    CPoint getSize() const { return {width(), height()}; }

    CRect& offset(CCoord dx, CCoord dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    CRect& offset(const CPoint& p) { return offset(p.x, p.y); }
    // Moves the top-left corner to (x, y), keeping the size.
    CRect& moveTo(CCoord x, CCoord y) { return offset(x - left, y - top); }
    // Each side moves, so the width shrinks by twice dx: (0, 0, 10, 10) inset by (2, 3) is (2, 3,
    // 8, 7). Nothing stops the edges from crossing when the inset is too large; negative amounts
    // enlarge.
    CRect& inset(CCoord dx, CCoord dy) {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
        return *this;
    }

    // With right and bottom excluded, a point on the edge shared by two adjacent rectangles
    // belongs to just one of them.
    bool pointInside(const CPoint& p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    bool isEmpty() const { return right <= left || bottom <= top; }
    // Rectangles that merely touch do not overlap, because the comparisons are strict.
    bool rectOverlap(const CRect& o) const {
        return !isEmpty() && !o.isEmpty() && left < o.right && o.left < right && top < o.bottom &&
               o.top < bottom;
    }
    // Intersection; an empty intersection collapses to a zero-size rectangle.
    CRect& bound(const CRect& o) {
        left = std::max(left, o.left);
        top = std::max(top, o.top);
        right = std::min(right, o.right);
        bottom = std::min(bottom, o.bottom);
        // Disjoint input crosses the edges: (0, 0, 10, 10) bound to (20, 0, 30, 10) gives left 20
        // and right 10, so right is pulled to 20.
        if (right < left) right = left;
        if (bottom < top) bottom = top;
        return *this;
    }
    // Smallest rectangle holding both; an empty operand adds nothing.
    CRect& unite(const CRect& o) {
        // Without the empty tests, a default rectangle at (0, 0) would stretch the union to the
        // origin.
        if (o.isEmpty()) return *this;
        if (isEmpty()) return *this = o;
        left = std::min(left, o.left);
        top = std::min(top, o.top);
        right = std::max(right, o.right);
        bottom = std::max(bottom, o.bottom);
        return *this;
    }
    CRect& normalize() {
        if (left > right) std::swap(left, right);
        if (top > bottom) std::swap(top, bottom);
        return *this;
    }

    bool operator==(const CRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const CRect& o) const { return !(*this == o); }

    CCoord left = 0;
    CCoord top = 0;
    CCoord right = 0;
    CCoord bottom = 0;
};

// Defined here because it needs the complete CRect, which CPoint.h only declares.
inline bool CPoint::isInside(const CRect& r) const {
    return r.pointInside(*this);
}

} // namespace VSTGUI
