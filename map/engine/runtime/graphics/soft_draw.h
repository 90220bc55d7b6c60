#pragma once
// Lines and shapes drawn with a context's pen and brush. One-pixel lines are
// anti-aliased with per-pixel weights in 1/1024 steps; wider lines, polygons
// and ellipses become outlines filled by FillPolygonAA. Points far outside the
// bitmap are clipped before any fixed-point shift, so no coordinate overflows.
#include <cstdint>

#include "map/engine/runtime/graphics/raster_aa.h"
#include "map/engine/runtime/graphics/soft_dc.h"

namespace mapengine {

int SoftLineTo(CSoftDC* dc, int x, int y);
int SoftDrawLine(CSoftDC* dc, int x1, int y1, int x2, int y2, int alpha);
int SoftPolyline(CSoftDC* dc, const tagAAPoint* points, int count, int alpha);
int SoftPolygon(CSoftDC* dc, const tagAAPoint* points, int count, int alpha);
int SoftEllipse(CSoftDC* dc, int left, int top, int right, int bottom, int alpha);

// Inner operations. Colours use only their red, green and blue bytes for thin lines.
void DrawAALine(CSoftDC* dc, int x1, int y1, int x2, int y2, std::uint32_t color);
void DrawDottedAALine(CSoftDC* dc, int x1, int y1, int x2, int y2, std::uint32_t color);
// Integer points, the pen's width and colour. Returns 0 when its buffers cannot be allocated.
int DrawThickPolyline(CSoftDC* dc, const tagAAPoint* points, int count, int alpha);
// Points already in 24.8, half width exactly width / 2.
int DrawThickPolylineFixed(CSoftDC* dc, const tagAAPoint* points, int count, int width, std::uint32_t color, int alpha);

}  // namespace mapengine
