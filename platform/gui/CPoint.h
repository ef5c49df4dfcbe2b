// A point of the view layer. Coordinates are doubles so that the controls can do their own
// truncation exactly where they need it.
#pragma once

namespace VSTGUI {

using CCoord = double;

class CRect;

class CPoint {
public:
    constexpr CPoint() = default;
    constexpr CPoint(CCoord x, CCoord y) : x(x), y(y) {}

    CPoint& offset(CCoord dx, CCoord dy) {
        x += dx;
        y += dy;
        return *this;
    }
    CPoint& offset(const CPoint& p) { return offset(p.x, p.y); }
    // Inside a rectangle: left and top edges count, right and bottom edges do not.
    bool isInside(const CRect& r) const;

    bool operator==(const CPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const CPoint& o) const { return !(*this == o); }
    CPoint operator+(const CPoint& o) const { return {x + o.x, y + o.y}; }
    CPoint operator-(const CPoint& o) const { return {x - o.x, y - o.y}; }

    CCoord x = 0;
    CCoord y = 0;
};

} // namespace VSTGUI
