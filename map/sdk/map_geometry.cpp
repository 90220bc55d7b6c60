/*
 * Converts between degrees, map points and engine units, and does rectangle arithmetic on map
 * points. The Mercator projection links degrees to engine units; the world's truncated half sizes
 * link engine units to map points by shifting x and flipping y. ToEngineUnits is where doubles
 * become integers, so its clamping protects the conversions built on it. The pixel helpers stand
 * apart: they depend on the screen width the engine reports at the time of the call.
 */
#include "map/sdk/map_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "map/engine/runtime/projection.h"
#include "map/engine/runtime/vfile.h"

using namespace mapengine;

namespace mapsdk {

namespace {

// The halves are integers so that a whole engine unit shifted by them is still a whole map point.
struct World {
    DIZMapSize size;
    int hw = 0;
    int hh = 0;
};

// Projects two opposite corners and takes the difference. Latitude stops at 85 degrees because
// Mercator y grows without bound toward the poles.
World ComputeWorld() {
    double in1[2] = {180, 85};
    double in2[2] = {-180, -85};
    double a[2] = {};
    double b[2] = {};
    LonLatToMercator(a, in1);
    LonLatToMercator(b, in2);
    World w;
    w.size = {a[0] - b[0], a[1] - b[1]};
    w.hw = static_cast<int>(w.size.width / 2);
    w.hh = static_cast<int>(w.size.height / 2);
    return w;
}

// Fixed for the life of the program; the projection needs nothing set up.
const World& TheWorld() {
    // A function-local static is initialised once even if several threads arrive together, which
    // lets the conversions be called from any thread.
    static const World world = ComputeWorld();
    return world;
}

int ScreenWidth() {
    tagScreenInfo info{};
    GetScreenInfo(&info);
    return info.width;
}

}  // namespace

DIZMapSize WorldMapSize() { return TheWorld().size; }
int WorldHalfWidth() { return TheWorld().hw; }
int WorldHalfHeight() { return TheWorld().hh; }

DIZMapRect NullMapRect() {
    const double inf = std::numeric_limits<double>::infinity();
    return {{inf, inf}, {0, 0}};
}

// Only the origin is tested. An empty rectangle at a finite origin, such as two touching
// rectangles give, is not null.
bool IsNullMapRect(const DIZMapRect& r) {
    return r.origin.x == std::numeric_limits<double>::infinity() &&
           r.origin.y == std::numeric_limits<double>::infinity();
}

int ToEngineUnits(double v) {
    // This test must come first: NaN fails both comparisons below, and casting it to int is
    // undefined.
    if (std::isnan(v)) return 0;
    if (v >= kEngineUnitLimit) return kEngineUnitLimit;
    if (v <= -kEngineUnitLimit) return -kEngineUnitLimit;
    return static_cast<int>(v);
}

// The shift is done in doubles and the result cut afterwards. A point 10.9 right of and 5.5 below
// the world's middle becomes (10, -5).
_VPoint MapPointToEnginePoint(DIZMapPoint p) {
    return {ToEngineUnits(p.x - WorldHalfWidth()), ToEngineUnits(WorldHalfHeight() - p.y)};
}

DIZMapPoint EnginePointToMapPoint(_VPoint p) {
    // Widened to long long before adding, since a point near the int limits plus half the world
    // could overflow an int.
    return {static_cast<double>(static_cast<long long>(p.x) + WorldHalfWidth()),
            static_cast<double>(static_cast<long long>(WorldHalfHeight()) - p.y)};
}

DIZMapPoint MapPointFromCoordinate(DIZCoordinate c) {
    double in[2] = {c.longitude, c.latitude};
    double out[2] = {};
    LonLatToMercator(out, in);
    // The projected values are cut before the shift, which is what makes the resulting map point
    // whole-numbered.
    return EnginePointToMapPoint({ToEngineUnits(out[0]), ToEngineUnits(out[1])});
}

DIZCoordinate CoordinateFromMercator(double x, double y) {
    double in[2] = {x, y};
    double out[2] = {};
    MercatorToLonLat(out, in);
    // The projection's arrays hold longitude first, DIZCoordinate latitude first, hence the swap.
    return {out[1], out[0]};
}

DIZCoordinate CoordinateFromMapPoint(DIZMapPoint p) {
    const _VPoint e = MapPointToEnginePoint(p);
    return CoordinateFromMercator(e.x, e.y);
}

EngineRect MapRectToEngineRect(const DIZMapRect& r) {
    const _VPoint tl = MapPointToEnginePoint(r.origin);
    // Each corner is cut on its own, so the width can differ from the cut width: a rectangle from
    // -0.5 to 0.5 about the world's middle gets left 0 and right 0.
    const _VPoint br = MapPointToEnginePoint({r.origin.x + r.size.width, r.origin.y + r.size.height});
    return {tl.x, tl.y, br.x, br.y};
}

DIZMapRect EngineRectToMapRect(const EngineRect& r) {
    const long long hw = WorldHalfWidth();
    const long long hh = WorldHalfHeight();
    // With left -100, top 50, right 100 and bottom -50, the origin is (hw - 100, hh - 50) and the
    // size 200 x 100.
    const long long ox = r.left + hw;
    const long long oy = hh - r.top;
    return {{static_cast<double>(ox), static_cast<double>(oy)},
            {static_cast<double>(r.right + hw - ox), static_cast<double>(hh - r.bottom - oy)}};
}

DIZMapRect MapRectFromRegion(const DIZCoordinateRegion& region) {
    // Arrays are longitude first. North-west supplies left and top, south-east right and bottom,
    // which gives the top > bottom order EngineRect requires.
    double nw[2] = {region.center.longitude - region.span.longitudeDelta / 2,
                    region.center.latitude + region.span.latitudeDelta / 2};
    double se[2] = {region.center.longitude + region.span.longitudeDelta / 2,
                    region.center.latitude - region.span.latitudeDelta / 2};
    double a[2] = {};
    double b[2] = {};
    LonLatToMercator(a, nw);
    LonLatToMercator(b, se);
    return EngineRectToMapRect({ToEngineUnits(a[0]), ToEngineUnits(a[1]), ToEngineUnits(b[0]), ToEngineUnits(b[1])});
}

DIZCoordinateRegion RegionFromMapRectCorners(const DIZMapRect& r) {
    const DIZCoordinate c1 = CoordinateFromMapPoint(r.origin);
    const DIZCoordinate c2 = CoordinateFromMapPoint({r.origin.x + r.size.width, r.origin.y + r.size.height});
    DIZCoordinateRegion out;
    out.center = {(c1.latitude + c2.latitude) * 0.5, (c1.longitude + c2.longitude) * 0.5};
    // c1 is the north-west corner, so the two subtractions run in opposite directions to keep both
    // spans positive for a rectangle of positive size.
    out.span = {c1.latitude - c2.latitude, c2.longitude - c1.longitude};
    return out;
}

DIZCoordinateRegion RegionFromMapRect(const DIZMapRect& r) {
    DIZCoordinateRegion out = RegionFromMapRectCorners(r);
    // The spans from the corners are kept and only the centre is replaced. Mercator stretches
    // latitude toward the poles, so the middle map point does not lie at the mean latitude.
    out.center = CoordinateFromMapPoint({r.origin.x + r.size.width * 0.5, r.origin.y + r.size.height * 0.5});
    return out;
}

DIZCoordinateRegion CoordinateRegionMakeWithDistance(DIZCoordinate center, double latitudinalMeters,
                                                     double longitudinalMeters) {
    DIZCoordinateRegion out;
    out.center = center;
    const double perLatitude = GetDistance(center.longitude, center.latitude, center.longitude, center.latitude + 1);
    const double perLongitude = GetDistance(0, center.latitude, 1, center.latitude);
    // A zero distance is a zero span even where a degree measures nothing;
    // at a pole a degree of longitude measures nothing and the span is the
    // whole circle.
    out.span.latitudeDelta = latitudinalMeters == 0 ? 0 : latitudinalMeters / perLatitude;
    // The 1e-6 bound keeps the division away from a vanishing degree length near a pole; the cap
    // of 360 covers distances longer than the whole parallel.
    out.span.longitudeDelta = longitudinalMeters == 0
                                  ? 0
                                  : (perLongitude > 1e-6 ? std::min(360.0, longitudinalMeters / perLongitude) : 360.0);
    return out;
}

DIZMapRect OffsetMapRect(const DIZMapRect& r, double dx, double dy) {
    return {{r.origin.x + dx, r.origin.y + dy}, r.size};
}

bool MapRectContainsMapPoint(const DIZMapRect& r, DIZMapPoint p) {
    // Left and top edges are inside, right and bottom edges outside, so a point on the border of
    // two adjoining rectangles belongs to just one.
    return r.origin.x <= p.x && p.x < r.origin.x + r.size.width && r.origin.y <= p.y &&
           p.y < r.origin.y + r.size.height;
}

bool MapRectIntersectsMapRect(const DIZMapRect& a, const DIZMapRect& b) {
    const double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - std::max(a.origin.x, b.origin.x);
    const double h =
        std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - std::max(a.origin.y, b.origin.y);
    // Strict comparison: rectangles that share only an edge do not intersect here, although
    // IntersectMapRects returns a zero-width or zero-height rectangle for them.
    return w > 0 && h > 0;
}

DIZMapRect IntersectMapRects(const DIZMapRect& a, const DIZMapRect& b) {
    const double x = std::max(a.origin.x, b.origin.x);
    const double y = std::max(a.origin.y, b.origin.y);
    const double w = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width) - x;
    const double h = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height) - y;
    // Only a real gap gives the null rectangle. Spans 0 to 10 and 10 to 20 give x 10 and width 0,
    // which is returned as it is.
    if (w < 0 || h < 0) return NullMapRect();
    return {{x, y}, {w, h}};
}

void PointToEnginePixels(int& x, int& y) {
    if (ScreenWidth() == 640) {
        x *= 2;
        y *= 2;
    }
}

void SizeToEnginePixels(int& width, int& height) { PointToEnginePixels(width, height); }

void PointFromEnginePixels(int& x, int& y) {
    // Integer division drops the odd pixel: 5 becomes 2 and -5 becomes -2, so doubling again need
    // not restore the value.
    if (ScreenWidth() == 640) {
        x /= 2;
        y /= 2;
    }
}

}  // namespace mapsdk
