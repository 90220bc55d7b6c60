/*
 * Plain value types that carry layout and hit-testing arithmetic. Rect stores origin and size as
 * given and normalises negative sizes only when its edges or its width() and height() are read.
 * Transforms compose by concat, and the translated, scaled and rotated helpers are built on it.
 * Equality compares the stored fields exactly, with no tolerance.
 */
#pragma once
// Points, sizes, rectangles, edge insets and affine transforms of the headless
// view system. Coordinates are points, y grows downwards, as on the phone.

#include <cmath>
#include <string>

namespace platform {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

// The size may be negative: Rect(10, 0, -4, 2) spans x from 6 to 10 and has width() 4. It still
// compares unequal to Rect(6, 0, 4, 2), which covers the same area.
struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double minX() const { return std::fmin(origin.x, origin.x + size.width); }
    double minY() const { return std::fmin(origin.y, origin.y + size.height); }
    double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
    double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }
    // Only a zero side makes a rectangle empty; a negative one does not.
    bool isEmpty() const { return size.width == 0 || size.height == 0; }

    // Half-open: the right and bottom edges are outside.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // The strict comparisons mean that rectangles sharing just an edge do not intersect, in line
    // with the half-open contains.
    bool intersects(const Rect& r) const {
        return !isEmpty() && !r.isEmpty() && minX() < r.maxX() && r.minX() < maxX() && minY() < r.maxY() &&
               r.minY() < maxY();
    }
    Rect intersection(const Rect& r) const;
    Rect united(const Rect& r) const;
    Rect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
    // Negative amounts grow the rectangle. Nothing is clamped: insetting a width of 10 by 6 stores
    // -2, which width() then reports as 2.
    Rect insetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
    }
    bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets&) const = default;
    // Works on the stored origin and size, so insets larger than the rectangle leave a negative
    // size.
    Rect inset(const Rect& r) const {
        return {r.origin.x + left, r.origin.y + top, r.size.width - left - right, r.size.height - top - bottom};
    }
};

// (x', y') = (a x + c y + tx, b x + d y + ty)
struct AffineTransform {
    // The defaults form the identity, which isIdentity relies on.
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform rotation(double angle);

    bool isIdentity() const { return *this == AffineTransform{}; }
    // this transform followed by `then`
    AffineTransform concat(const AffineTransform& then) const;
    // The new step goes before the existing transform: scale(2, 2).translated(1, 0) sends the
    // origin to (2, 0). scaled and rotated follow the same order.
    AffineTransform translated(double x, double y) const { return translation(x, y).concat(*this); }
    AffineTransform scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
    AffineTransform rotated(double angle) const { return rotation(angle).concat(*this); }
    // Nothing when the transform is singular.
    bool invert(AffineTransform& out) const;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // A size has no position, so the translation is left out; a rotation or flip can make the
    // result negative.
    Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // Bounding box of the transformed corners.
    Rect apply(const Rect& r) const;
    bool operator==(const AffineTransform&) const = default;
};

std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);

}  // namespace platform
