#pragma once
// The anti-aliased scanline polygon filler every filled shape of the engine
// goes through. Coordinates are 24.8 fixed point (1/256 pixel); coverage follows
// the non-zero winding rule and is blended into the context's bitmap, scaled by
// an overall alpha. Edges are clipped to the context's clip box first: parts
// beyond the left or right border run along that border, so the winding stays
// right and nothing is written outside the bitmap.
#include <cstdint>

#include "map/engine/runtime/graphics/soft_dc.h"
#include "map/engine/runtime/vtypes.h"

namespace mapengine {

// Points handed to the filler and the shape operations: the engine's point type.
using tagAAPoint = _VPoint;

// One cell of a pixel row: signed vertical cover (1/256 pixel, positive for
// edges going down) and area = cover x (fx1 + fx2). The row is implied.
struct tagCellEx {
    std::int32_t x;
    std::int32_t cover;
    std::int32_t area;
};

// One clipped edge, oriented downward, with the state of its row-by-row walk.
struct EdgeEx {
    std::int32_t fy1, fy2;   // fractions of top and bottom y
    std::int64_t error;      // walk error accumulator
    std::int64_t lift, rem;  // per-row x step quotient and remainder
    std::int32_t topRow, bottomRow;
    std::int64_t dy, dx;
    std::int64_t exitX;      // x where the edge leaves the row last walked
    std::int32_t direction;  // 1 when the edge went upward before being oriented
    std::int32_t x1, x2;     // top and bottom x (24.8)
    EdgeEx* next;
};

// Where line_clip_y stores edges: a flat array and one list head per pixel row.
struct tagAAEdgeStore {
    EdgeEx* edges;
    std::int64_t count;
    std::int64_t capacity;
    EdgeEx** rowHeads;
    std::int32_t firstRow;
    std::int32_t rowCount;
};

// Fills the closed polygon of `count` points (24.8) with `color` scaled by
// `alpha` (0..255). Returns 0 when its bounding box misses the clip box (or the
// working storage cannot be allocated), else 1, also when nothing was drawn.
int FillPolygonAA(CSoftDC* dc, const tagAAPoint* points, int count, std::uint32_t color, int alpha);

// Emits the cells of one edge part inside one pixel row, (x1, y1) to (x2, y2),
// x in 24.8 and y the offset in the row (0..256). Cells are appended at `cells`,
// which advances; `count` grows by the number emitted. Direction 1 negates them.
void render_hline(tagCellEx*& cells, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, int direction,
                  int& count);

// Clips an edge at the top and bottom of the clip box (in 24.8) and stores it.
// flags carry the ends' outcodes (2 below, 8 above).
void line_clip_y(tagAAEdgeStore& store, std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2, int flags1,
                 int flags2, const _VRect& clip);

}  // namespace mapengine
