/*
 * Draws lines, polylines, polygons and ellipses into the bitmap selected in a drawing context.
 * One-pixel lines are clipped to the bitmap and stepped pixel by pixel, blending into the rows
 * directly. Filled shapes and thick lines instead become closed outlines in 24.8 fixed point,
 * which are cut to a guard box and handed to FillPolygonAA. Colours, widths and styles come from
 * the context's pen and brush, except where a call takes its own, so these must be selected first.
 * SoftLineTo also reads and advances the context's current position.
 */
#include "map/engine/runtime/graphics/soft_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "map/engine/runtime/graphics/gfx_memory.h"

namespace mapengine {
namespace {

// A 24.8 point with 64-bit parts: scaling any 32-bit pixel coordinate by 256 reaches at most 2^39
// in magnitude, so outlines can be built without overflow and cut to range afterwards.
struct P64 {
    std::int64_t x, y;
};

// Outlines are kept within this box (24.8) before they are handed to the
// rasteriser, so every coordinate fits its 32-bit fixed-point form.
constexpr std::int64_t kGuard = std::int64_t{1} << 30;

// Buffer from the engine allocator, freed on scope exit.
template <typename T>
struct GfxBuffer {
    T* data = nullptr;
    // No constructors run on the elements, so T must be a plain struct. A failed allocation shows
    // up as null data, which each user tests before writing.
    explicit GfxBuffer(std::uint64_t n) : data(static_cast<T*>(GfxAlloc(n * sizeof(T)))) {}
    ~GfxBuffer() { GfxFree(data); }
    GfxBuffer(const GfxBuffer&) = delete;
    GfxBuffer& operator=(const GfxBuffer&) = delete;
};

// One Sutherland-Hodgman pass against x (axis 0) or y (axis 1) <= / >= limit.
std::int64_t ClipPass(const P64* in, std::int64_t n, P64* out, int axis, std::int64_t limit, bool keepBelow) {
    // A point exactly on the limit counts as inside, so a shape touching the guard box keeps its
    // vertices unchanged.
    auto inside = [&](const P64& p) {
        const std::int64_t v = axis == 0 ? p.x : p.y;
        return keepBelow ? v <= limit : v >= limit;
    };
    // Called only for an edge with one end inside and one outside, so bv - av is never zero. The
    // clipped coordinate is set to the limit itself rather than computed, which keeps rounding
    // from leaving it slightly outside.
    auto cross = [&](const P64& a, const P64& b) {
        const double av = static_cast<double>(axis == 0 ? a.x : a.y), bv = static_cast<double>(axis == 0 ? b.x : b.y);
        const double t = (static_cast<double>(limit) - av) / (bv - av);
        const double ov = static_cast<double>(axis == 0 ? a.y : a.x) +
                          t * static_cast<double>((axis == 0 ? b.y : b.x) - (axis == 0 ? a.y : a.x));
        const std::int64_t o = std::llround(ov);
        return axis == 0 ? P64{limit, o} : P64{o, limit};
    };
    std::int64_t m = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const P64& a = in[i];
        const P64& b = in[(i + 1) % n];
        const bool ia = inside(a), ib = inside(b);
        // The vertex goes out before the crossing on the edge that leaves it, which preserves the
        // order around the outline. An edge with both ends outside adds nothing.
        if (ia) out[m++] = a;
        if (ia != ib) out[m++] = cross(a, b);
    }
    return m;
}

// Fills a polygon given in 64-bit 24.8 coordinates, clipped to the guard box first.
int FillPolygon64(CSoftDC* dc, const P64* pts, std::int64_t n, std::uint32_t color, int alpha) {
    if (n <= 0 || n > 0x3FFFFFFF / 4) return 0;
    // Shapes wholly inside the guard box, which reaches 2^30 / 256 = 4194304 pixels each way, skip
    // clipping and need just one buffer.
    bool inGuard = true;
    for (std::int64_t i = 0; i < n && inGuard; ++i)
        inGuard = pts[i].x >= -kGuard && pts[i].x <= kGuard && pts[i].y >= -kGuard && pts[i].y <= kGuard;
    if (inGuard) {
        GfxBuffer<tagAAPoint> out(static_cast<std::uint64_t>(n));
        if (!out.data) return 0;
        for (std::int64_t i = 0; i < n; ++i)
            out.data[i] = tagAAPoint{static_cast<std::int32_t>(pts[i].x), static_cast<std::int32_t>(pts[i].y)};
        return FillPolygonAA(dc, out.data, static_cast<int>(n), color, alpha);
    }
    // Each pass at most doubles the point count.
    GfxBuffer<P64> a(static_cast<std::uint64_t>(n) * 16), b(static_cast<std::uint64_t>(n) * 16);
    GfxBuffer<tagAAPoint> out(static_cast<std::uint64_t>(n) * 16);
    if (!a.data || !b.data || !out.data) return 0;
    // The passes alternate between the two buffers because a pass cannot write over its own input.
    // After four passes the result is in b, which the copy below reads; adding or removing a pass
    // changes that.
    std::int64_t m = ClipPass(pts, n, a.data, 0, -kGuard, false);
    m = ClipPass(a.data, m, b.data, 0, kGuard, true);
    m = ClipPass(b.data, m, a.data, 1, -kGuard, false);
    m = ClipPass(a.data, m, b.data, 1, kGuard, true);
    // Nothing with an area is left inside the box. That counts as success, unlike a failed
    // allocation, which returns 0.
    if (m < 3) return 1;
    for (std::int64_t i = 0; i < m; ++i)
        out.data[i] = tagAAPoint{static_cast<std::int32_t>(b.data[i].x), static_cast<std::int32_t>(b.data[i].y)};
    return FillPolygonAA(dc, out.data, static_cast<int>(m), color, alpha);
}

// Cohen-Sutherland clipping of a one-pixel line to (0, 0, W, H), bounds included.
int LineCode(std::int64_t x, std::int64_t y, std::int64_t W, std::int64_t H) {
    // Bits 1 and 2 mean left and right, 8 and 4 above and below. ClipLine relies on the x bits
    // being the low two when it tests c & 3.
    return (x < 0 ? 1 : 0) | (x > W ? 2 : 0) | (y < 0 ? 8 : 0) | (y > H ? 4 : 0);
}

// Moves one outside end onto one border per step, so two ends with two borders each need at most
// four steps. Returns false when the line misses the box, and the ends may already have been
// changed by then.
bool ClipLine(std::int64_t& x1, std::int64_t& y1, std::int64_t& x2, std::int64_t& y2, std::int64_t W, std::int64_t H) {
    for (int step = 0; step < 4; ++step) {
        const int c1 = LineCode(x1, y1, W, H), c2 = LineCode(x2, y2, W, H);
        if (!(c1 | c2)) return true;
        // Both ends lie beyond the same border, so no part of the line can be inside.
        if (c1 & c2) return false;
        const int c = c1 ? c1 : c2;
        const std::int64_t ddx = x1 - x2, ddy = y1 - y2;
        std::int64_t nx, ny;
        if (c & 3) {
            const std::int64_t xb = (c & 1) ? 0 : W;
            nx = xb;
            // For short heights the slope is a 20-bit fraction. From (-10, 0) to (10, 10), cut at
            // x = 0: k = (-10 * 2^20) / -20 = 524288, and ny = 10 + ((524288 * -10) >> 20) = 5.
            // The shift rounds down, while the floating-point branch truncates the offset towards
            // zero.
            if (std::llabs(ddy) <= 2046) {
                const std::int64_t k = (ddy * (std::int64_t{1} << 20)) / ddx;  // ddx != 0: the ends differ in x code
                ny = y2 + ((k * (xb - x2)) >> 20);
            } else {
                const double slope = static_cast<double>(ddy) / static_cast<double>(ddx);
                ny = y2 + static_cast<std::int64_t>(slope * static_cast<double>(xb - x2));
            }
        } else {
            const std::int64_t yb = (c & 8) ? 0 : H;
            ny = yb;
            // A vertical line keeps its x; the slope forms below would divide by zero. ddy cannot
            // be zero in this branch, because the ends differ in their y code.
            if (ddx == 0) {
                nx = x2;
            } else if (std::llabs(ddy) <= 2046) {
                const std::int64_t k = (ddy * (std::int64_t{1} << 20)) / ddx;
                // A slope too flat for the 20-bit form would divide by zero: use the exact ratio.
                nx = k != 0 ? x2 + ((yb - y2) * (std::int64_t{1} << 20)) / k : x2 + ((yb - y2) * ddx) / ddy;
            } else {
                const double slope = static_cast<double>(ddy) / static_cast<double>(ddx);
                nx = x2 + static_cast<std::int64_t>(static_cast<double>(yb - y2) / slope);
            }
        }
        if (c == c1) {
            x1 = nx;
            y1 = ny;
        } else {
            x2 = nx;
            y2 = ny;
        }
    }
    return !(LineCode(x1, y1, W, H) | LineCode(x2, y2, W, H));
}

// Blends single pixels for AALine with weights from 0 to 1024, where 1024 replaces the colour
// completely. The top byte of color is ignored and the written pixel is always opaque.
struct LinePainter {
    tagSoftBitmap* bm;
    std::int64_t l, t, r, b;  // writable box
    std::uint32_t color;
    void Plot(std::int64_t x, std::int64_t y, std::uint32_t w) const {
        // ClipLine lets x = W and y = H through, so this test is what keeps writes inside the
        // rows. It also applies the context's clip box.
        if (w == 0 || x < l || x >= r || y < t || y >= b) return;
        auto* p = reinterpret_cast<std::uint32_t*>(bm->bits + y * bm->stride) + x;
        const std::uint32_t d = *p, n = 1024 - w;
        const std::uint32_t rr = ((((color >> 16) & 0xFF) * w + ((d >> 16) & 0xFF) * n) >> 10) & 0xFF;
        const std::uint32_t gg = ((((color >> 8) & 0xFF) * w + ((d >> 8) & 0xFF) * n) >> 10) & 0xFF;
        const std::uint32_t bb = (((color & 0xFF) * w + (d & 0xFF) * n) >> 10) & 0xFF;
        *p = 0xFF000000u | (rr << 16) | (gg << 8) | bb;
    }
};

// Steps along the longer axis, sharing each step's weight between the nearest pixel and one
// neighbour on the shorter axis. The line is cut to the whole bitmap, not to the clip box, so
// changing the clip box does not shift the steps or the dots.
void AALine(CSoftDC* dc, int ix1, int iy1, int ix2, int iy2, std::uint32_t color, bool dotted) {
    if (!dc || !dc->bitmap || dc->bitmap->bitsPerPixel != 32) return;
    tagSoftBitmap* bm = dc->bitmap;
    std::int64_t x1 = ix1, y1 = iy1, x2 = ix2, y2 = iy2;
    if (!ClipLine(x1, y1, x2, y2, bm->width, bm->height)) return;
    LinePainter paint{bm,
                      std::max<std::int64_t>(dc->clipLeft, 0),
                      std::max<std::int64_t>(dc->clipTop, 0),
                      std::min<std::int64_t>(dc->clipRight, bm->width),
                      std::min<std::int64_t>(dc->clipBottom, bm->height),
                      color};
    // Ordering the ends by x makes dx non-negative, which the xMajor test and the fixed minorDir
    // of 1 for steep lines depend on.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const std::int64_t dx = x2 - x1, dy = y2 - y1;
    const bool xMajor = std::llabs(dy) <= dx;
    const std::int64_t len = xMajor ? dx : std::llabs(dy);
    // Minor-axis movement per step in 1/1024 pixel. A line of length zero divides by 1 instead and
    // still plots its single pixel at full weight.
    const std::int64_t slope = std::llabs((xMajor ? dy : dx) * 1024 / (len ? len : 1));
    const std::int64_t minorDir = xMajor ? (dy >= 0 ? 1 : -1) : 1;
    const std::int64_t majorDir = xMajor ? 1 : (dy >= 0 ? 1 : -1);
    std::int64_t major = xMajor ? x1 : y1;
    std::int64_t m = xMajor ? y1 : x1;
    // P is the position across pixel m, with 512 as its centre. For dx = 4, dy = 1 the slope is
    // 256: step 0 gives m full weight; step 1 has P = 768, so m gets 768 and the next row 256;
    // step 2 reaches 1024, moves m on and wraps to P = 0, splitting 512 and 512.
    std::int64_t P = 512;
    auto plot = [&](std::int64_t minor, std::uint32_t w) {
        if (xMajor)
            paint.Plot(major, minor, w);
        else
            paint.Plot(minor, major, w);
    };
    for (std::int64_t i = 0; i <= len; ++i) {
        // Dotted lines plot one step in three, but the position below must still advance on the
        // skipped ones.
        if (!dotted || i % 3 == 0) {
            if (P > 512) plot(m + minorDir, static_cast<std::uint32_t>(P - 512));
            if (P < 512) plot(m - minorDir, static_cast<std::uint32_t>(512 - P));
            plot(m, static_cast<std::uint32_t>(1024 - std::llabs(P - 512)));
        }
        major += majorDir;
        P += slope;
        if (P >= 1024) {
            m += minorDir;
            P -= 1024;
        }
    }
}

// A segment's direction scaled to the half width: t is the x part and u the y part. Hence (u, -t)
// and (-u, t) are the offsets to its two sides.
struct Offset {
    std::int64_t u, t;
};

// Scales (dx, dy) to length h. Dividing by the larger component keeps the ratio s within
// -256..256. For (768, 1024) and h = 256: s = 192, L = 320, u = 204 and t = 153. Both components
// being zero would divide by zero, so callers drop repeated points first.
Offset SegmentOffset(std::int64_t dx, std::int64_t dy, std::int64_t h) {
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const std::int64_t D = xMajor ? dx : dy, d = xMajor ? dy : dx;
    const std::int64_t s = d * 256 / std::llabs(D);
    const auto L = static_cast<std::int64_t>(std::sqrt(static_cast<double>(s * s + 65536)));
    const std::int64_t major = (D < 0 ? -1 : 1) * (h * 256 / L);
    const std::int64_t minor = s * h / L;
    return xMajor ? Offset{minor, major} : Offset{major, minor};
}

// Multiplies by 181/256, about the cosine of 45 degrees, to place the cap corners midway between
// the side and end offsets.
inline std::int64_t Diag(std::int64_t v) { return (v * 181) >> 8; }

// Outline of a thick polyline: half-octagon caps at both ends and bevelled joins.
int ThickOutline(CSoftDC* dc, const P64* pts, std::int64_t n, std::int64_t h, std::uint32_t color, int alpha) {
    if (n < 2) return 1;
    GfxBuffer<Offset> off(static_cast<std::uint64_t>(n - 1));
    // Two caps of five points and two points on each side of every inner vertex: 10 + 4 * (n - 2)
    // = 4n + 2.
    GfxBuffer<P64> out(static_cast<std::uint64_t>(4 * n + 2));
    if (!off.data || !out.data) return 0;
    for (std::int64_t i = 0; i + 1 < n; ++i)
        off.data[i] = SegmentOffset(pts[i + 1].x - pts[i].x, pts[i + 1].y - pts[i].y, h);
    std::int64_t k = 0;
    auto put = [&](const P64& p, std::int64_t ox, std::int64_t oy) { out.data[k++] = P64{p.x + ox, p.y + oy}; };
    {
        const P64& p = pts[n - 1];
        // The end cap turns from one side, through the point h beyond the end, to the other side.
        const auto [u, t] = off.data[n - 2];
        put(p, u, -t);
        put(p, Diag(t + u), Diag(u - t));
        put(p, t, u);
        put(p, Diag(t - u), Diag(u + t));
        put(p, -u, t);
    }
    // Walks back along the (-u, t) side, so the later segment's offset comes first at each join.
    // The forward loop below uses the opposite order; swapping either would make the outline cross
    // itself.
    for (std::int64_t i = n - 2; i >= 1; --i) {
        put(pts[i], -off.data[i].u, off.data[i].t);
        put(pts[i], -off.data[i - 1].u, off.data[i - 1].t);
    }
    {
        const P64& p = pts[0];
        const auto [u, t] = off.data[0];
        put(p, -u, t);
        put(p, Diag(-t - u), Diag(t - u));
        put(p, -t, -u);
        put(p, Diag(u - t), Diag(-u - t));
        put(p, u, -t);
    }
    for (std::int64_t i = 1; i <= n - 2; ++i) {
        put(pts[i], off.data[i - 1].u, -off.data[i - 1].t);
        put(pts[i], off.data[i].u, -off.data[i].t);
    }
    FillPolygon64(dc, out.data, k, color, alpha);
    return 1;
}

// Copies points into 24.8 (scaled by `shift` bits), dropping repeats.
std::int64_t DedupPoints(const tagAAPoint* points, int count, int shift, P64* out) {
    std::int64_t n = 0;
    for (int i = 0; i < count; ++i) {
        const P64 p{std::int64_t{points[i].x} * (std::int64_t{1} << shift),
                    std::int64_t{points[i].y} * (std::int64_t{1} << shift)};
        // Only neighbours are compared, so a closed ring keeps its last point equal to its first.
        // The result has at least one point when count is positive.
        if (n > 0 && out[n - 1].x == p.x && out[n - 1].y == p.y) continue;
        out[n++] = p;
    }
    return n;
}

}  // namespace

void DrawAALine(CSoftDC* dc, int x1, int y1, int x2, int y2, std::uint32_t color) {
    AALine(dc, x1, y1, x2, y2, color, false);
}

void DrawDottedAALine(CSoftDC* dc, int x1, int y1, int x2, int y2, std::uint32_t color) {
    AALine(dc, x1, y1, x2, y2, color, true);
}

int DrawThickPolyline(CSoftDC* dc, const tagAAPoint* points, int count, int alpha) {
    if (!dc || !dc->pen || !points || count < 1) return 0;
    GfxBuffer<P64> pts(static_cast<std::uint64_t>(count));
    if (!pts.data) return 0;
    const std::int64_t n = DedupPoints(points, count, 8, pts.data);
    // The half width is rounded up to whole pixels: a pen of width 3 gives 2 * 256 = 512, a line
    // four pixels across.
    const std::int64_t h = ((dc->pen->width + 1) / 2) * 256;
    return ThickOutline(dc, pts.data, n, h, dc->pen->color, alpha);
}

// Unlike DrawThickPolyline, takes points already in 24.8 and needs no pen. The width is in whole
// pixels and is halved exactly, so width 3 gives 384, or 1.5 pixels each side.
int DrawThickPolylineFixed(CSoftDC* dc, const tagAAPoint* points, int count, int width, std::uint32_t color,
                           int alpha) {
    if (!dc || !points || count < 1) return 0;
    GfxBuffer<P64> pts(static_cast<std::uint64_t>(count));
    if (!pts.data) return 0;
    const std::int64_t n = DedupPoints(points, count, 0, pts.data);
    return ThickOutline(dc, pts.data, n, std::int64_t{width} * 128, color, alpha);
}

// Dotted pens are drawn one pixel wide whatever their width, and alpha matters only for thick
// solid pens. A kSoftPenNone pen of non-zero width draws nothing yet returns 1, so SoftLineTo
// still moves the position.
int SoftDrawLine(CSoftDC* dc, int x1, int y1, int x2, int y2, int alpha) {
    if (!dc || !dc->pen || dc->pen->width == 0) return 0;
    const tagSoftPen& pen = *dc->pen;
    if (pen.style == kSoftPenDotted) {
        DrawDottedAALine(dc, x1, y1, x2, y2, pen.color);
    } else if (pen.style == kSoftPenSolid && pen.width == 1) {
        DrawAALine(dc, x1, y1, x2, y2, pen.color);
    } else if (pen.style == kSoftPenSolid) {
        const tagAAPoint pts[2] = {{x1, y1}, {x2, y2}};
        DrawThickPolyline(dc, pts, 2, alpha);
    }
    return 1;
}

int SoftLineTo(CSoftDC* dc, int x, int y) {
    if (!dc) return 0;
    // A refused line leaves the current position where it was.
    if (!SoftDrawLine(dc, dc->posX, dc->posY, x, y, 255)) return 0;
    dc->posX = x;
    dc->posY = y;
    return 1;
}

// Only the pen's width picks the method here, not its style, so SoftPolygon checks for
// kSoftPenNone before calling.
int SoftPolyline(CSoftDC* dc, const tagAAPoint* points, int count, int alpha) {
    if (!dc || !dc->pen || !points || count < 2) return 0;
    if (dc->pen->width > 1) {
        DrawThickPolyline(dc, points, count, alpha);
    } else {
        for (int i = 0; i + 1 < count; ++i)
            DrawAALine(dc, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, dc->pen->color);
    }
    return 1;
}

int SoftPolygon(CSoftDC* dc, const tagAAPoint* points, int count, int alpha) {
    if (!dc || !dc->pen || !dc->brush || !points || count < 3) return 0;
    if (dc->brush->style == kSoftBrushNone && dc->pen->style == kSoftPenNone) return 0;
    // The fill goes first so that the inner half of a thick outline lies on top of it.
    if (dc->brush->style != kSoftBrushNone) {
        GfxBuffer<P64> pts(static_cast<std::uint64_t>(count));
        if (!pts.data) return 0;
        for (int i = 0; i < count; ++i)
            pts.data[i] = P64{std::int64_t{points[i].x} * 256, std::int64_t{points[i].y} * 256};
        FillPolygon64(dc, pts.data, count, dc->brush->color, alpha);
    }
    if (dc->pen->style != kSoftPenNone) {
        // SoftPolyline does not close its path, so the first point is repeated at the end.
        GfxBuffer<tagAAPoint> ring(static_cast<std::uint64_t>(count) + 1);
        if (!ring.data) return 0;
        std::copy(points, points + count, ring.data);
        ring.data[count] = points[0];
        SoftPolyline(dc, ring.data, count + 1, alpha);
    }
    return 1;
}

int SoftEllipse(CSoftDC* dc, int left, int top, int right, int bottom, int alpha) {
    if (!dc || !dc->pen || !dc->brush) return 0;
    const std::int64_t rx = std::llabs(std::int64_t{right} - left) / 2;
    const std::int64_t ry = std::llabs(std::int64_t{bottom} - top) / 2;
    if (rx < 1 || ry < 1) return 0;
    // Larger ellipses get more segments: a 20 x 10 box has rx = 10 and ry = 5, giving 15. The
    // upper bound of 500 must stay below the size of pts, which needs one more slot for the
    // closing point.
    const std::int64_t n = std::clamp<std::int64_t>(rx + ry, 4, 500);
    // Rounds down for negative sums too: -3 gives -2, where plain division gives -1. The centre
    // therefore rounds the same way on both sides of zero.
    auto floorHalf = [](std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const std::int64_t cx = floorHalf(std::int64_t{left} + right) * 256,
                       cy = floorHalf(std::int64_t{top} + bottom) * 256;
    const std::int64_t frx = rx * 256, fry = ry * 256;
    P64 pts[501];
    pts[0] = P64{cx + frx, cy};
    for (std::int64_t k = 1; k < n; ++k) {
        const float a = 2.0f * 3.1415927f * static_cast<float>(k) / static_cast<float>(n);
        pts[k] = P64{cx + static_cast<std::int64_t>(static_cast<double>(std::cos(a)) * static_cast<double>(frx)),
                     cy + static_cast<std::int64_t>(static_cast<double>(std::sin(a)) * static_cast<double>(fry))};
    }
    FillPolygon64(dc, pts, n, dc->brush->color, alpha & 0xFF);
    if (dc->pen->style != kSoftPenNone) {
        pts[n] = pts[0];
        // Removes repeats in place, since a zero-length segment would break SegmentOffset. m never
        // passes i, so no point is overwritten before it is read.
        std::int64_t m = 0;
        for (std::int64_t i = 0; i <= n; ++i) {
            if (m > 0 && pts[m - 1].x == pts[i].x && pts[m - 1].y == pts[i].y) continue;
            pts[m++] = pts[i];
        }
        ThickOutline(dc, pts, m, std::int64_t{dc->pen->width} * 128, dc->pen->color, alpha);
    }
    return 1;
}

}  // namespace mapengine
