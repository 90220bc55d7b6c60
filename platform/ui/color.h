#pragma once
// An RGBA colour with components in 0..1, and the contrast between two
// colours by which text is judged legible (3:1 at least against what lies
// under it).

#include <algorithm>
#include <cmath>

namespace platform {

struct Color {
    double r = 0, g = 0, b = 0, a = 1;

    static Color rgba(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
    static Color white(double w, double a = 1) { return {w, w, w, a}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    static Color clear() { return {0, 0, 0, 0}; }
    static Color gray() { return {0.5, 0.5, 0.5, 1}; }
    static Color darkGray() { return {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}; }
    static Color lightGray() { return {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}; }
    static Color red() { return {1, 0, 0, 1}; }
    static Color green() { return {0, 1, 0, 1}; }
    static Color blue() { return {0, 0, 1, 1}; }

    Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
    bool operator==(const Color&) const = default;
};

// `top` drawn with its alpha over `bottom`, taken as opaque.
inline Color compositeOver(Color top, Color bottom) {
    const double a = std::clamp(top.a, 0.0, 1.0);
    return {top.r * a + bottom.r * (1 - a), top.g * a + bottom.g * (1 - a), top.b * a + bottom.b * (1 - a), 1};
}

// The relative luminance of the colour's components as sRGB: 0 for black, 1 for white.
inline double relativeLuminance(Color c) {
    auto linear = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// From 1 (the same) to 21 (black on white), whichever is lighter.
inline double contrastRatio(Color a, Color b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace platform
