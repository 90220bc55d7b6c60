#pragma once

// The map's one view state and the conversions between window pixels and
// world positions (map units of the engine's Mercator plane, Y northward).
//
// The map control owns the single instance (GetMapViewStatus) and is the only
// writer of centre, level and screen; it calls UpdateStatus and then
// UpdateGridOffset after each change. The raster base-map requester writes the
// requested tile range. Everything else only reads. Main thread only.

#include "map/engine/runtime/vtypes.h"

namespace mapengine {

inline constexpr int kMinMapLevel = 3;
inline constexpr int kMaxMapLevel = 18;
inline constexpr int kMaxCentreX = 29360128;
inline constexpr int kMaxCentreY = 40683700;
inline constexpr int kWorldGridExtentY = 31812864;
inline constexpr int kMapTileSize = 256;

struct tagMapViewStatus {
    int viewLeft = 0, viewTop = 0, viewRight = 0, viewBottom = 0;
    int level = 0;
    int gridLeft = 0, gridTop = 0, gridRight = 0, gridBottom = 0;
    CVSize screenSize;
    CVRect screenRect;
    CVPoint centre;
    CVSize gridOffset;
    int unitsPerPixel = 0;
    int gridFirstColumn = 0, gridFirstRow = 0;
    CVPoint gridLowerLeft;
    CVPoint gridUpperRight;
    int reqFirstColumn = 0, reqLastColumn = 0, reqFirstRow = 0, reqLastRow = 0;
};

// The process-wide instance.
tagMapViewStatus& GetMapViewStatus();

// The tile index of v for tile size d: floor-like, but an exact negative
// multiple lands one tile further down (-d gives -2), as the tile service
// numbers them.
inline int TileIndex(int v, int d) { return v < 0 ? v / d - 1 : v / d; }
// Pixels for v map units at s units per pixel, with the same rule.
inline int PixelCount(int v, int s) { return v >= 0 ? v / s : -((-v) / s) - 1; }

// Recomputes the derived fields from centre, level and screen; clamps and may
// move the centre. columns and rows: the map control's grid size.
void UpdateStatus(tagMapViewStatus& st, int columns, int rows);
void UpdateGridOffset(tagMapViewStatus& st);
// 2^(18 - level) of the process-wide instance.
int GetUnitsPerPixel();
int UnitsPerPixelOfLevel(int level);

CVPoint ScreenToMap(const tagMapViewStatus& st, int x, int y);
CVPoint MapToScreen(const tagMapViewStatus& st, int x, int y);
CVPoint MapToScreenF(const tagMapViewStatus& st, double x, double y);
CVPoint MapToScreenHundredths(const tagMapViewStatus& st, int x, int y);
// True when the view reaches a tile outside the requested tile range.
bool IsViewBeyondRequestedTiles(const tagMapViewStatus& st);
bool IsViewBeyondRequestedTiles();

}  // namespace mapengine
