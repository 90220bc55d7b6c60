#include "map/engine/core/tiles/map_status.h"

#include <cmath>
#include <cstdint>

#include "map/engine/runtime/main_thread.h"

namespace mapengine {

tagMapViewStatus& GetMapViewStatus() {
    MAPENGINE_ASSERT_MAIN_THREAD();
    static tagMapViewStatus status;
    return status;
}

int UnitsPerPixelOfLevel(int level) { return static_cast<int>(std::pow(2.0, 18 - level)); }

int GetUnitsPerPixel() { return UnitsPerPixelOfLevel(GetMapViewStatus().level); }

void UpdateStatus(tagMapViewStatus& st, int columns, int rows) {
    const int s = st.unitsPerPixel;
    if (s <= 0) return;
    const int d = kMapTileSize * s;
    const int hw = st.screenSize.cx / 2;
    const int hh = st.screenSize.cy / 2;
    CVPoint& c = st.centre;
    if (c.x < -kMaxCentreX) c.x = -kMaxCentreX;
    if (c.x > kMaxCentreX) c.x = kMaxCentreX;
    if (c.y < -kMaxCentreY) c.y = -kMaxCentreY;
    if (c.y > kMaxCentreY) c.y = kMaxCentreY;

    st.viewLeft = c.x - s * hw;
    st.viewTop = c.y + s * hh;
    st.viewRight = c.x + s * hw;
    st.viewBottom = c.y - s * hh;

    int firstColumn = TileIndex(st.viewLeft, d);
    int firstRow = TileIndex(st.viewTop, d);
    // 64-bit: at level 3 a grid edge lies beyond what an int holds for wide screens.
    auto edge = [d](std::int64_t tiles) {
        std::int64_t v = tiles * d;
        if (v > INT32_MAX) return INT32_MAX;
        if (v < INT32_MIN) return INT32_MIN;
        return static_cast<int>(v);
    };
    int gridLeft = edge(firstColumn);
    int gridRight = edge(static_cast<std::int64_t>(firstColumn) + columns);
    int gridTop = edge(static_cast<std::int64_t>(firstRow) + 1);
    int gridBottom = edge(static_cast<std::int64_t>(firstRow) - (rows - 1));

    const int e = -kWorldGridExtentY / d;
    const int t = (e - 1) * d;
    if (gridBottom < t) {
        gridBottom = t;
        gridTop = edge(static_cast<std::int64_t>(e) + rows - 1);
        firstRow = e + rows - 2;
        if (c.y - t < s * hh) c.y = t + s * hh;
    }
    const int u = kWorldGridExtentY / d;
    const int v = (u + 1) * d;
    if (gridTop > v) {
        gridTop = v;
        gridBottom = edge(static_cast<std::int64_t>(u + 1) - rows);
        firstRow = u;
        if (v - c.y < s * hh) c.y = v - s * hh;
    }

    st.gridFirstColumn = firstColumn;
    st.gridFirstRow = firstRow;
    st.gridLeft = gridLeft;
    st.gridRight = gridRight;
    st.gridTop = gridTop;
    st.gridBottom = gridBottom;
    st.gridLowerLeft = CVPoint(gridLeft, gridBottom);
    st.gridUpperRight = CVPoint(gridRight, gridTop);
}

void UpdateGridOffset(tagMapViewStatus& st) {
    const int s = st.unitsPerPixel;
    if (s == 0) return;
    const int hw = st.screenSize.cx / 2;
    const int hh = st.screenSize.cy / 2;
    st.gridOffset.cx = (st.centre.x - hw * s - st.gridLeft) / s;
    st.gridOffset.cy = (st.gridTop - (st.centre.y + hh * s)) / s;
}

CVPoint ScreenToMap(const tagMapViewStatus& st, int x, int y) {
    const int s = st.unitsPerPixel;
    const int hw = st.screenSize.cx / 2;
    const int hh = st.screenSize.cy / 2;
    return CVPoint(st.centre.x + s * (x - hw - st.screenRect.left), st.centre.y - s * (y - hh - st.screenRect.top));
}

namespace {

CVPoint placeOnScreen(const tagMapViewStatus& st, int dx, int dy) {
    const int s = st.unitsPerPixel <= 0 ? 1 : st.unitsPerPixel;
    const int px = PixelCount(dx, s);
    const int py = PixelCount(dy, s);
    return CVPoint(px - st.gridOffset.cx + st.screenRect.left, py - st.gridOffset.cy + st.screenRect.top);
}

int truncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

}  // namespace

CVPoint MapToScreen(const tagMapViewStatus& st, int x, int y) {
    return placeOnScreen(st, x - st.gridLeft, st.gridTop - y);
}

CVPoint MapToScreenF(const tagMapViewStatus& st, double x, double y) {
    return placeOnScreen(st, truncToInt(x - st.gridLeft), truncToInt(st.gridTop - y));
}

CVPoint MapToScreenHundredths(const tagMapViewStatus& st, int x, int y) {
    return MapToScreenF(st, static_cast<double>(x / 100), static_cast<double>(y / 100));
}

bool IsViewBeyondRequestedTiles(const tagMapViewStatus& st) {
    const int s = st.unitsPerPixel;
    if (s <= 0) return false;
    const int d = kMapTileSize * s;
    const int hw = st.screenSize.cx / 2;
    const int hh = st.screenSize.cy / 2;
    const int left = TileIndex(st.centre.x - s * hw, d);
    const int right = TileIndex(st.centre.x + s * hw, d);
    const int bottom = TileIndex(st.centre.y - s * hh, d);
    const int top = TileIndex(st.centre.y + s * hh, d);
    return left < st.reqFirstColumn || right > st.reqLastColumn || bottom < st.reqFirstRow || top > st.reqLastRow;
}

bool IsViewBeyondRequestedTiles() { return IsViewBeyondRequestedTiles(GetMapViewStatus()); }

}  // namespace mapengine
