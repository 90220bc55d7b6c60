/*
 * Fills polygons with anti-aliased edges by area coverage, one pixel row at a time. FillPolygonAA
 * passes each polygon edge to AddEdge, which cuts it at the left and right borders, then to
 * line_clip_y, which cuts it at top and bottom, turns it downward and files it under its first
 * row. The row loop moves filed edges to an active list, where WalkEdge and HLine add their cover
 * and area to per-column sums. SweepRow turns these into pixels and zeroes them for the next row.
 * Edges carry their position between rows, so rows must be walked in order without gaps.
 */
#include "map/engine/runtime/graphics/raster_aa.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "map/engine/runtime/graphics/gfx_memory.h"

namespace mapengine {
namespace {

// Rounds down for negative `a` too, so the remainder lies in [0, b) and the error steps work alike
// for edges running left or right. `b` must be positive. FloorDiv(-7, 4) first gets -1 with
// remainder -3, then settles on -2 with remainder 1.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b, std::int64_t& rem) {
    std::int64_t q = a / b;
    rem = a - q * b;
    if (rem < 0) {
        rem += b;
        --q;
    }
    return q;
}

// Border crossings are taken to the nearest integer, halves away from zero.
inline std::int64_t Crossing(std::int64_t a1, std::int64_t b1, std::int64_t a2, std::int64_t b2, std::int64_t ab) {
    // The callers cut only when the two ends lie on different sides of the border, so a2 - a1 is
    // not 0. From (0, 0) to (512, 100) with the border at 256 this gives 100 * 256 / 512 = 50.
    return b1 +
           std::llround(static_cast<double>(b2 - b1) * static_cast<double>(ab - a1) / static_cast<double>(a2 - a1));
}

// Appends cells to a flat array, as the public render_hline does.
struct CellListSink {
    tagCellEx*& out;
    int& count;
    void Add(std::int32_t x, std::int64_t cover, std::int64_t area) {
        *out++ = tagCellEx{x, static_cast<std::int32_t>(cover), static_cast<std::int32_t>(area)};
        ++count;
    }
};

// Sums the cells of one row per column. Summing in place gives the same values
// as sorting the cells and adding each group, without moving cells around; the
// columns touched in the row are listed so a row with few cells is swept
// without visiting every column in between.
struct DenseRowSink {
    std::int32_t* cover;
    std::int32_t* area;
    std::uint32_t* stamp;   // row stamp of the last row that touched the column
    std::int32_t* touched;  // columns touched in this row, in emission order
    std::int32_t touchedCount;
    std::uint32_t rowStamp;
    std::int32_t base;
    std::int32_t minX, maxX;
    // A column's first cell in a row records it in `touched` and widens minX..maxX; later cells
    // only add. The sums are not reset here because SweepRow has zeroed them after the previous
    // row.
    void Add(std::int32_t x, std::int64_t c, std::int64_t a) {
        const std::int32_t i = x - base;
        if (stamp[i] != rowStamp) {
            stamp[i] = rowStamp;
            touched[touchedCount++] = i;
            if (i < minX) minX = i;
            if (i > maxX) maxX = i;
        }
        cover[i] += static_cast<std::int32_t>(c);
        area[i] += static_cast<std::int32_t>(a);
    }
};

inline std::int32_t FloorDiv32(std::int32_t a, std::int32_t b, std::int32_t& rem) {
    std::int32_t q = a / b;
    rem = a - q * b;
    if (rem < 0) {
        rem += b;
        --q;
    }
    return q;
}

// Coordinates reaching here are clipped to the bitmap (below 2^24 in 24.8) and
// y spans at most one row, so 32-bit arithmetic holds every product.
template <typename Sink>
inline void HLine(Sink& sink, std::int64_t lx1, std::int64_t ly1, std::int64_t lx2, std::int64_t ly2, int direction) {
    const auto x1 = static_cast<std::int32_t>(lx1), x2 = static_cast<std::int32_t>(lx2);
    auto y1 = static_cast<std::int32_t>(ly1);
    const auto y2 = static_cast<std::int32_t>(ly2);
    const std::int32_t dy = y2 - y1;
    if (dy == 0) return;
    const std::int32_t sign = direction ? -1 : 1;
    std::int32_t ex1 = x1 >> 8;
    const std::int32_t ex2 = x2 >> 8;
    const std::int32_t fx1 = x1 & 255, fx2 = x2 & 255;
    if (ex1 == ex2) {
        // Within one pixel the area left of the edge is dy times the mean of fx1 and fx2. The sum
        // is kept instead of the mean, and the shift by 9 in SweepRow (256 * 2) makes up for it.
        sink.Add(ex1, sign * dy, sign * dy * (fx1 + fx2));
        return;
    }
    // Each pixel crossed gets the share of dy the edge spends in it. For x 128 to 640 and y 0 to
    // 256 the first pixel gets 128 * 256 / 512 = 64, the middle one 128 and the last the remaining
    // 64. `first` is the side where the edge leaves a pixel: 256 going right, 0 going left.
    std::int32_t p, d, first, step;
    if (x2 >= x1) {
        p = (256 - fx1) * dy;
        first = 256;
        step = 1;
        d = x2 - x1;
    } else {
        p = fx1 * dy;
        first = 0;
        step = -1;
        d = x1 - x2;
    }
    std::int32_t mod;
    std::int32_t delta = FloorDiv32(p, d, mod);
    sink.Add(ex1, sign * delta, sign * delta * (fx1 + first));
    y1 += delta;
    ex1 += step;
    if (ex1 != ex2) {
        std::int32_t rem;
        const std::int32_t lift = FloorDiv32(256 * dy, d, rem);
        // With d taken off, mod stays in [-d, 0) between steps and reaches 0 just when the
        // collected remainders make up one more unit of y.
        mod -= d;
        while (ex1 != ex2) {
            delta = lift;
            mod += rem;
            if (mod >= 0) {
                mod -= d;
                ++delta;
            }
            sink.Add(ex1, sign * delta, sign * delta * 256);
            y1 += delta;
            ex1 += step;
        }
    }
    // The last pixel takes what is left rather than another rounded step, so the covers add up to
    // exactly dy. Any difference would carry on into the pixels to the right.
    const std::int32_t rest = y2 - y1;
    sink.Add(ex2, sign * rest, sign * (fx2 + 256 - first) * rest);
}

// Bits: 1 right, 4 left, 2 below, 8 above. A point exactly on a border counts as inside and needs
// no cut.
inline int OutCode(std::int64_t x, std::int64_t y, const std::int64_t clip[4]) {
    int f = 0;
    if (x > clip[2]) f |= 1;
    if (x < clip[0]) f |= 4;
    if (y > clip[3]) f |= 2;
    if (y < clip[1]) f |= 8;
    return f;
}

inline int YFlags(std::int64_t y, const std::int64_t clip[4]) { return (y > clip[3] ? 2 : 0) | (y < clip[1] ? 8 : 0); }

void AddEdge(tagAAEdgeStore& store, std::int64_t x1, std::int64_t y1, int f1, std::int64_t x2, std::int64_t y2, int f2,
             const std::int64_t clip[4]) {
    // Mask 10 picks the above and below bits. An edge wholly above or below touches no visible row
    // and can go. One wholly to the left or right has to stay, because its cover still counts in
    // the rows it spans.
    if ((f1 & 10) == (f2 & 10) && (f1 & 10) != 0) return;
    const std::int64_t left = clip[0], right = clip[2];
    const _VRect box{static_cast<int>(clip[0]), static_cast<int>(clip[1]), static_cast<int>(clip[2]),
                     static_cast<int>(clip[3])};
    auto piece = [&](std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
        line_clip_y(store, ax, ay, bx, by, YFlags(ay, clip), YFlags(by, clip), box);
    };
    // Mask 5 picks the left and right bits; the key is twice the first end's bits plus the
    // second's. An edge from the right side (1) to the left side (4) gives 2 + 4 = 6 and becomes
    // three pieces: along the right border, across the box, along the left border. Pieces keep the
    // edge's direction of travel, from which line_clip_y derives the sign.
    switch ((f1 & 5) * 2 + (f2 & 5)) {
        case 0: piece(x1, y1, x2, y2); break;
        case 1: {
            const std::int64_t yr = Crossing(x1, y1, x2, y2, right);
            piece(x1, y1, right, yr);
            piece(right, yr, right, y2);
            break;
        }
        case 2: {
            const std::int64_t yr = Crossing(x1, y1, x2, y2, right);
            piece(right, y1, right, yr);
            piece(right, yr, x2, y2);
            break;
        }
        case 3: piece(right, y1, right, y2); break;
        case 4: {
            const std::int64_t yl = Crossing(x1, y1, x2, y2, left);
            piece(x1, y1, left, yl);
            piece(left, yl, left, y2);
            break;
        }
        case 6: {
            const std::int64_t yr = Crossing(x1, y1, x2, y2, right);
            const std::int64_t yl = Crossing(x1, y1, x2, y2, left);
            piece(right, y1, right, yr);
            piece(right, yr, left, yl);
            piece(left, yl, left, y2);
            break;
        }
        case 8: {
            const std::int64_t yl = Crossing(x1, y1, x2, y2, left);
            piece(left, y1, left, yl);
            piece(left, yl, x2, y2);
            break;
        }
        case 9: {
            const std::int64_t yl = Crossing(x1, y1, x2, y2, left);
            const std::int64_t yr = Crossing(x1, y1, x2, y2, right);
            piece(left, y1, left, yl);
            piece(left, yl, right, yr);
            piece(right, yr, right, y2);
            break;
        }
        case 12: piece(left, y1, left, y2); break;
        default: break;
    }
}

// Adds the cells of `e` for one row and leaves in exitX where the next row starts. It has to be
// called for each row from topRow to bottomRow, in order.
template <typename Sink>
inline void WalkEdge(Sink& sink, EdgeEx* e, std::int32_t row) {
    if (e->dx == 0) {
        if (e->topRow == e->bottomRow) {
            HLine(sink, e->x1, e->fy1, e->x2, e->fy2, e->direction);
            return;
        }
        // A vertical edge needs no stepping: the top row is covered from fy1 down, the bottom row
        // up to fy2, a row between in full. An edge ending exactly on a row boundary has fy2 = 0
        // and adds nothing in its bottom row.
        std::int64_t cover = row == e->topRow ? 256 - e->fy1 : (row == e->bottomRow ? e->fy2 : 256);
        if (cover == 0) return;
        if (e->direction) cover = -cover;
        sink.Add(e->x1 >> 8, cover, cover * 2 * (e->x1 & 255));
        return;
    }
    if (e->topRow == e->bottomRow) {
        HLine(sink, e->x1, e->fy1, e->x2, e->fy2, e->direction);
    } else if (row == e->topRow) {
        std::int64_t rem;
        // Sets up a walk that needs no division in the middle rows. With dx = 100, dy = 768 and
        // fy1 = 0, q is 33 and error becomes 256 - 768 = -512; each middle row adds rem = 256, so
        // the third step is raised to 34 and the exits lie at 33, 66 and 100 from x1.
        const std::int64_t q = FloorDiv(e->dx * (256 - e->fy1), e->dy, rem);
        e->error = rem;
        e->exitX = e->x1 + q;
        HLine(sink, e->x1, e->fy1, e->exitX, 256, e->direction);
        if (row + 1 != e->bottomRow) {
            e->lift = FloorDiv(e->dx * 256, e->dy, e->rem);
            e->error -= e->dy;
        }
    } else if (row == e->bottomRow) {
        HLine(sink, e->exitX, 0, e->x2, e->fy2, e->direction);
    } else {
        std::int64_t step = e->lift;
        e->error += e->rem;
        if (e->error >= 0) {
            e->error -= e->dy;
            ++step;
        }
        const std::int64_t next = e->exitX + step;
        HLine(sink, e->exitX, 0, next, 256, e->direction);
        e->exitX = next;
    }
}

// Turns accumulated cover into a blend weight. Dropping the sign and capping at 255 gives the
// non-zero winding rule: -512, two layers wound the same way, counts as 255. `k` then scales the
// result by the overall alpha.
struct Blender {
    std::uint32_t color;
    std::uint8_t k[256];
    void Pixel(std::uint32_t* p, std::int32_t v) const {
        const std::uint32_t c = static_cast<std::uint32_t>(std::min<std::int32_t>(v < 0 ? -v : v, 255));
        const std::uint32_t w = k[c];
        if (w == 0) return;
        *p = w == 255 ? color : SoftBlendPixel(*p, color, w);
    }
    void Span(std::uint32_t* p, std::int32_t n, std::int32_t v) const {
        if (n <= 0) return;
        const std::uint32_t c = static_cast<std::uint32_t>(std::min<std::int32_t>(v < 0 ? -v : v, 255));
        const std::uint32_t w = k[c];
        if (w == 0) return;
        if (w == 255) {
            std::fill(p, p + n, color);
            return;
        }
        for (std::int32_t i = 0; i < n; ++i) p[i] = SoftBlendPixel(p[i], color, w);
    }
};

// Turns one row's column sums into pixels: every touched column (a group of
// cells) gets acc - (area >> 9) when its area is not 0, and the run up to the
// next touched column gets acc.
void SweepRow(DenseRowSink& sink, const Blender& blend, std::uint32_t* line, std::int32_t writable) {
    std::int32_t* cover = sink.cover;
    std::int32_t* area = sink.area;
    std::int32_t* list = sink.touched;
    const std::int32_t n = sink.touchedCount;
    std::int32_t acc = 0;
    auto group = [&](std::int32_t x, std::int32_t next, bool last) {
        // acc carries the cover of the columns further left. An edge from x 128 to 640 over a full
        // row leaves covers 64, 128, 64 and areas 24576, 32768, 8192; acc becomes 64, 192, 256 and
        // the pixels get 64 - 48 = 16, 192 - 64 = 128 and 256 - 16 = 240.
        acc += cover[x];
        const std::int32_t a = area[x];
        cover[x] = 0;
        area[x] = 0;
        if (a != 0) {
            if (x < writable) blend.Pixel(line + x, acc - (a >> 9));
            // The last group starts no run, because the signed covers of a closed outline have
            // added up to 0 by then.
            if (!last) blend.Span(line + x + 1, std::min(next, writable) - (x + 1), acc);
        } else if (!last) {
            blend.Span(line + x, std::min(next, writable) - x, acc);
        }
    };
    const std::int64_t range = std::int64_t{sink.maxX} - sink.minX + 1;
    // Five touched columns spread over 200 are sorted (80 < 200); spread over 60 they are found by
    // walking the range.
    if (std::int64_t{n} * 16 < range) {
        // Few cells in a wide row: sort the touched columns.
        if (n <= 16) {
            for (std::int32_t i = 1; i < n; ++i) {
                const std::int32_t v = list[i];
                std::int32_t j = i - 1;
                while (j >= 0 && list[j] > v) {
                    list[j + 1] = list[j];
                    --j;
                }
                list[j + 1] = v;
            }
        } else {
            std::sort(list, list + n);
        }
        for (std::int32_t i = 0; i < n; ++i) group(list[i], i + 1 < n ? list[i + 1] : 0, i + 1 == n);
        return;
    }
    // Many cells: walk the columns in order, reading the stamps.
    const std::uint32_t stamp = sink.rowStamp;
    std::int32_t x = sink.minX;
    while (x <= sink.maxX) {
        std::int32_t nx = x + 1;
        while (nx <= sink.maxX && sink.stamp[nx] != stamp) ++nx;
        group(x, nx, nx > sink.maxX);
        x = nx;
    }
}

}  // namespace

void render_hline(tagCellEx*& cells, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, int direction,
                  int& count) {
    CellListSink sink{cells, count};
    HLine(sink, x1, y1, x2, y2, direction);
}

void line_clip_y(tagAAEdgeStore& store, std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, int flags1,
                 int flags2, const _VRect& clip) {
    const std::int64_t top = clip.top, bottom = clip.bottom;
    if ((flags1 | flags2) & 10) {
        if ((flags1 & flags2 & 10) != 0) return;
        // Both cuts are computed on the edge as given. Cutting the second end on the already
        // shortened edge would add the rounding of the first cut to it.
        const std::int64_t sx = x1, sy = y1, ex = x2, ey = y2;
        if (flags1 & 8) {
            x1 = Crossing(sy, sx, ey, ex, top);
            y1 = top;
        } else if (flags1 & 2) {
            x1 = Crossing(sy, sx, ey, ex, bottom);
            y1 = bottom;
        }
        if (flags2 & 8) {
            x2 = Crossing(sy, sx, ey, ex, top);
            y2 = top;
        } else if (flags2 & 2) {
            x2 = Crossing(sy, sx, ey, ex, bottom);
            y2 = bottom;
        }
    }
    if (y1 == y2) return;  // horizontal: no cover
    int direction = 0;
    // Swapping only after the clipping keeps flags1 and flags2 matched to their ends. `direction`
    // remembers the swap, so an upward edge subtracts the cover that a downward one adds.
    if (y2 < y1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        direction = 1;
    }
    if (store.count >= store.capacity) return;
    const std::int32_t topRow = static_cast<std::int32_t>(y1 >> 8);
    const std::int32_t index = topRow - store.firstRow;
    if (index < 0 || index >= store.rowCount) return;
    EdgeEx* e = &store.edges[store.count++];
    e->fy1 = static_cast<std::int32_t>(y1 & 255);
    e->fy2 = static_cast<std::int32_t>(y2 & 255);
    e->error = 0;
    e->lift = e->rem = 0;
    e->topRow = topRow;
    e->bottomRow = static_cast<std::int32_t>(y2 >> 8);
    e->dy = y2 - y1;
    e->dx = x2 - x1;
    e->exitX = x1;
    e->direction = direction;
    e->x1 = static_cast<std::int32_t>(x1);
    e->x2 = static_cast<std::int32_t>(x2);
    e->next = store.rowHeads[index];
    store.rowHeads[index] = e;
}

int FillPolygonAA(CSoftDC* dc, const tagAAPoint* points, int count, std::uint32_t color, int alpha) {
    if (!dc || !dc->bitmap || !points || count <= 0) return 0;
    tagSoftBitmap* bm = dc->bitmap;
    if (bm->bitsPerPixel != 32) return 0;
    // The clip box never reaches beyond the bitmap.
    const std::int64_t cl = std::max(dc->clipLeft, 0), ct = std::max(dc->clipTop, 0);
    const std::int64_t cr = std::min<std::int64_t>(dc->clipRight, bm->width);
    const std::int64_t cb = std::min<std::int64_t>(dc->clipBottom, bm->height);
    if (cr <= cl || cb <= ct) return 0;
    const std::int64_t clip[4] = {cl << 8, ct << 8, cr << 8, cb << 8};

    std::int64_t minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (int i = 1; i < count; ++i) {
        minX = std::min<std::int64_t>(minX, points[i].x);
        maxX = std::max<std::int64_t>(maxX, points[i].x);
        minY = std::min<std::int64_t>(minY, points[i].y);
        maxY = std::max<std::int64_t>(maxY, points[i].y);
    }
    if (maxX < clip[0] || minX > clip[2] || maxY < clip[1] || minY > clip[3]) return 0;
    alpha = std::clamp(alpha, 0, 255);

    const std::int32_t firstRow = static_cast<std::int32_t>(std::max(minY, clip[1]) >> 8);
    const std::int32_t lastRow = static_cast<std::int32_t>(std::min(clip[3], maxY) >> 8);
    // A polygon reaching the bottom border ends in the row just past the clip box: with cb = 100,
    // lastRow is 25600 >> 8 = 100. That row gets a list head but is not swept.
    const std::int32_t lastSwept = std::min(lastRow, static_cast<std::int32_t>(cb) - 1);
    const std::int64_t rowCount = std::int64_t{lastRow} - firstRow + 1;
    // AddEdge cuts a side into at most three pieces, and line_clip_y stores at most one edge for
    // each.
    const std::int64_t edgeCap = 3 * std::int64_t{count} + 3;
    // Edges lying on the right border put their cells in column cr - cl, one past the last
    // writable column, so the sums must be wider than the clip box.
    const std::int64_t cols = cr - cl + 2;

    // One allocation: row heads, edges, and the per-column sums of one row.
    const std::uint64_t headBytes = static_cast<std::uint64_t>(rowCount) * sizeof(EdgeEx*);
    const std::uint64_t edgeOffset = (headBytes + 15) & ~std::uint64_t{15};
    const std::uint64_t edgeBytes = static_cast<std::uint64_t>(edgeCap) * sizeof(EdgeEx);
    const std::uint64_t sumOffset = edgeOffset + edgeBytes;
    const std::uint64_t sumBytes = static_cast<std::uint64_t>(cols) * 4 * sizeof(std::int32_t);
    auto* storage = static_cast<std::uint8_t*>(GfxAlloc(sumOffset + sumBytes));
    if (!storage) return 0;
    auto** rowHeads = reinterpret_cast<EdgeEx**>(storage);
    std::memset(rowHeads, 0, headBytes);
    auto* sums = reinterpret_cast<std::int32_t*>(storage + sumOffset);
    // SweepRow relies on the sums starting at 0, and a stamp of 0 means untouched because row
    // stamps start at 1. The edge storage needs no clearing, since line_clip_y sets every field of
    // an edge it stores.
    std::memset(sums, 0, sumBytes);

    tagAAEdgeStore store{reinterpret_cast<EdgeEx*>(storage + edgeOffset),
                         0,
                         edgeCap,
                         rowHeads,
                         firstRow,
                         static_cast<std::int32_t>(rowCount)};
    std::int64_t px = points[0].x, py = points[0].y;
    int pf = OutCode(px, py, clip);
    for (int i = 1; i <= count; ++i) {
        const tagAAPoint& p = points[i == count ? 0 : i];
        const int f = OutCode(p.x, p.y, clip);
        AddEdge(store, px, py, pf, p.x, p.y, f, clip);
        px = p.x;
        py = p.y;
        pf = f;
    }

    Blender blend;
    blend.color = color;
    // With alpha 128 a cover of 100 becomes 50 (50.2 cut off); with alpha 255 each value maps to
    // itself.
    const float scale = static_cast<float>(alpha) / 255.0f;
    for (int c = 0; c < 256; ++c)
        blend.k[c] = static_cast<std::uint8_t>(static_cast<int>(scale * static_cast<float>(c)));

    DenseRowSink sink{sums,
                      sums + cols,
                      reinterpret_cast<std::uint32_t*>(sums + 2 * cols),
                      sums + 3 * cols,
                      0,
                      0,
                      static_cast<std::int32_t>(cl),
                      0,
                      0};
    const std::int32_t writable = static_cast<std::int32_t>(cr - cl);  // columns [0, writable) may be written
    EdgeEx* active = nullptr;
    for (std::int32_t row = firstRow; row <= lastSwept; ++row) {
        for (EdgeEx* e = rowHeads[row - firstRow]; e;) {
            EdgeEx* next = e->next;
            e->next = active;
            active = e;
            e = next;
        }
        if (!active) continue;
        sink.minX = static_cast<std::int32_t>(cols);
        sink.maxX = -1;
        sink.touchedCount = 0;
        sink.rowStamp = static_cast<std::uint32_t>(row - firstRow + 1);
        for (EdgeEx* e = active; e; e = e->next) WalkEdge(sink, e, row);
        if (sink.touchedCount > 0)
            SweepRow(sink, blend, reinterpret_cast<std::uint32_t*>(bm->bits + std::int64_t{row} * bm->stride) + cl,
                     writable);
        // Edges ending in this row leave the list only now, after adding their last cells. Walking
        // by the address of the link lets the first edge be removed like the others.
        EdgeEx** link = &active;
        while (*link) {
            if ((*link)->bottomRow == row)
                *link = (*link)->next;
            else
                link = &(*link)->next;
        }
    }
    GfxFree(storage);
    return 1;
}

}  // namespace mapengine
