/*
 * Gives plain coordinate structs arithmetic and comparison without adding state. The CV point and
 * rectangle derive from the bare aggregates, so they convert to them implicitly, and constructors
 * taking the aggregate convert back. The operators keep positions and extents apart by type: a
 * point minus a point is a size, while a point plus or minus a size is a point. Everything is
 * computed on ints, with no normalising.
 */
#pragma once

// The engine's point, size and rectangle value types.

namespace mapengine {

struct _VPoint {
    int x;
    int y;
};

struct _VRect {
    int left;
    int top;
    int right;
    int bottom;
};

// The point's operators name this type in their signatures, for which a declaration is enough;
// their bodies read cx and cy and so come after the full class.
class CVSize;

class CVPoint : public _VPoint {
public:
    CVPoint() : _VPoint{0, 0} {}
    CVPoint(int px, int py) : _VPoint{px, py} {}
    CVPoint(_VPoint p) : _VPoint(p) {}
    // x from the low 16 bits, y from the high 16 bits, both signed.
    explicit CVPoint(unsigned int packed)
        : _VPoint{static_cast<short>(packed & 0xFFFF), static_cast<int>(packed) >> 16} {}

    void SetPoint(int px, int py) {
        x = px;
        y = py;
    }
    bool operator==(const _VPoint& o) const { return x == o.x && y == o.y; }
    // An exact match, so comparing two CVPoints is never ambiguous with the
    // reversed form of the one above.
    bool operator==(const CVPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const _VPoint& o) const { return !(*this == o); }
    CVPoint& operator-=(const CVSize& s);
    CVPoint operator+(const CVSize& s) const;
    CVPoint operator+(const _VPoint& p) const { return CVPoint(x + p.x, y + p.y); }
    CVPoint operator-(const CVSize& s) const;
    CVSize operator-(const _VPoint& p) const;
};

class CVSize {
public:
    CVSize() = default;
    CVSize(int w, int h) : cx(w), cy(h) {}
    CVPoint operator+(const _VPoint& p) const { return CVPoint(cx + p.x, cy + p.y); }
    bool operator==(const CVSize& o) const { return cx == o.cx && cy == o.cy; }

    int cx = 0;
    int cy = 0;
};

inline CVPoint& CVPoint::operator-=(const CVSize& s) {
    x -= s.cx;
    y -= s.cy;
    return *this;
}
inline CVPoint CVPoint::operator+(const CVSize& s) const { return CVPoint(x + s.cx, y + s.cy); }
inline CVPoint CVPoint::operator-(const CVSize& s) const { return CVPoint(x - s.cx, y - s.cy); }
inline CVSize CVPoint::operator-(const _VPoint& p) const { return CVSize(x - p.x, y - p.y); }

class CVRect : public _VRect {
public:
    CVRect() : _VRect{0, 0, 0, 0} {}
    CVRect(int l, int t, int r, int b) : _VRect{l, t, r, b} {}
    CVRect(_VPoint topLeft, _VPoint bottomRight) : _VRect{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y} {}
    CVRect(const _VRect& r) : _VRect(r) {}

    void SetRect(int l, int t, int r, int b) {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    // Goes negative when the edges are reversed: left 10 and right 4 give -6.
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CVSize Size() const { return CVSize(Width(), Height()); }
    CVPoint TopLeft() const { return CVPoint(left, top); }
    CVPoint BottomRight() const { return CVPoint(right, bottom); }
    // Integer division drops the fraction towards zero: edges 0 and 5 give 2, while -5 and 0 give
    // -2.
    CVPoint CenterPoint() const { return CVPoint((left + right) / 2, (top + bottom) / 2); }
    // Compares edges, not area, so empty rectangles at different places differ.
    bool operator==(const _VRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

}  // namespace mapengine
