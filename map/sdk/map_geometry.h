#pragma once
// Conversions between the three ways the map SDK speaks of the earth:
// coordinates (degrees), map points (origin at the world's top-left corner, y
// growing southward) and the engine's integer world units (y growing
// northward), and between view points and the engine's screen pixels.
//
// The truncations are part of the contract: a coordinate always becomes a
// whole-numbered map point, and a map point is cut to whole engine units
// before it becomes a coordinate. Pure functions; any thread.

#include "map/engine/runtime/vtypes.h"
#include "map/sdk/map_types.h"

namespace mapsdk {

// The world's size in map points, and its halves truncated to integers.
DIZMapSize WorldMapSize();
int WorldHalfWidth();
int WorldHalfHeight();
// The result of an empty intersection: origin (+inf, +inf), size (0, 0).
DIZMapRect NullMapRect();
bool IsNullMapRect(const DIZMapRect& rect);

// A double in engine units cut toward zero to a whole unit. Values that are
// not numbers become 0 and values beyond +-kEngineUnitLimit (about fifty
// worlds wide) stop there, so no conversion ever leaves an integer's range
// and sums of two results stay inside it too.
constexpr int kEngineUnitLimit = 1 << 30;
int ToEngineUnits(double v);

mapengine::_VPoint MapPointToEnginePoint(DIZMapPoint p);
DIZMapPoint EnginePointToMapPoint(mapengine::_VPoint p);
DIZMapPoint MapPointFromCoordinate(DIZCoordinate c);
DIZCoordinate CoordinateFromMapPoint(DIZMapPoint p);
// Engine rectangles: left, top, right, bottom with top > bottom.
struct EngineRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const EngineRect&) const = default;
};
EngineRect MapRectToEngineRect(const DIZMapRect& r);
DIZMapRect EngineRectToMapRect(const EngineRect& r);
DIZMapRect MapRectFromRegion(const DIZCoordinateRegion& region);
// Centre: the mean of the corners' coordinates.
DIZCoordinateRegion RegionFromMapRectCorners(const DIZMapRect& r);
// Centre: the coordinate of the rectangle's middle point.
DIZCoordinateRegion RegionFromMapRect(const DIZMapRect& r);
// Spans measured along the centre's meridian and parallel (geodesic metres per degree).
DIZCoordinateRegion CoordinateRegionMakeWithDistance(DIZCoordinate center, double latitudinalMeters,
                                                     double longitudinalMeters);

DIZMapRect OffsetMapRect(const DIZMapRect& r, double dx, double dy);
bool MapRectContainsMapPoint(const DIZMapRect& r, DIZMapPoint p);
bool MapRectIntersectsMapRect(const DIZMapRect& a, const DIZMapRect& b);
DIZMapRect IntersectMapRects(const DIZMapRect& a, const DIZMapRect& b);

// View points to engine pixels: doubled on a 640-pixel-wide screen.
void PointToEnginePixels(int& x, int& y);
void SizeToEnginePixels(int& width, int& height);
// Halved toward zero on a 640-pixel-wide screen.
void PointFromEnginePixels(int& x, int& y);

// A Mercator point (engine metres, doubles) as a coordinate.
DIZCoordinate CoordinateFromMercator(double x, double y);

}  // namespace mapsdk
