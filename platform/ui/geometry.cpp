/*
 * Implements the longer rectangle and affine transform operations and formats the geometry types
 * as text. Rectangle results are built from normalised edges, so their sizes come out non-negative
 * unless an operand is returned as it is.
 */
#include "platform/ui/geometry.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace platform {

Rect Rect::intersection(const Rect& r) const {
    double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
    double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
    // Rectangles that merely share an edge have no overlap and give the default rectangle at the
    // origin.
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::united(const Rect& r) const {
    // An empty operand is ignored wherever it lies, so a union can be accumulated starting from
    // Rect{}.
    if (isEmpty()) return r;
    if (r.isEmpty()) return *this;
    double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
    double x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

AffineTransform AffineTransform::rotation(double angle) {
    double c = std::cos(angle), s = std::sin(angle);
    // Snap the quarter turns, so rotating by pi/2 gives exact frames.
    auto snap = [](double v) { return std::fabs(v) < 1e-12 ? 0.0 : v; };
    return {snap(c), snap(s), snap(-s), snap(c), 0, 0};
}

// The translation of this transform passes through t as well: moving by (1, 0) and then scaling by
// 2 gives tx = 2.
AffineTransform AffineTransform::concat(const AffineTransform& t) const {
    return {a * t.a + b * t.c, a * t.b + b * t.d,          c * t.a + d * t.c,
            c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

bool AffineTransform::invert(AffineTransform& out) const {
    double det = a * d - b * c;
    // On failure `out` is left untouched. Very small scales fail too: 1e-7 on both axes has a
    // determinant of 1e-14.
    if (std::fabs(det) < 1e-12) return false;
    out = {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
    return true;
}

Rect AffineTransform::apply(const Rect& r) const {
    // All four corners are needed, since a rotation or flip can make a different one the extreme.
    Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}), apply(Point{r.minX(), r.maxY()}),
                  apply(Point{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (auto& q : p) {
        x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

static std::string num(double v) {
    char buf[32];
    // %g keeps six significant digits, so 1234567 prints as 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// "(a, b, ...)"; appended piece by piece, which also keeps GCC 12's false
// -Wrestrict about a literal plus a temporary string quiet in Release.
static std::string tuple(std::initializer_list<double> values) {
    std::string s = "(";
    for (double v : values) {
        if (s.size() > 1) s += ", ";
        s += num(v);
    }
    s += ")";
    return s;
}

std::string toString(Point p) { return tuple({p.x, p.y}); }
std::string toString(Size s) { return tuple({s.width, s.height}); }
std::string toString(const Rect& r) { return tuple({r.origin.x, r.origin.y, r.size.width, r.size.height}); }

}  // namespace platform
