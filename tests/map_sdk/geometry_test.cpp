// Coordinates, map points, engine units and screen pixels convert into each
// other with the truncations the map relies on.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "map/engine/runtime/projection.h"
#include "map/engine/runtime/vfile.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/search_results.h"

namespace mapsdk::testing {
namespace {

// A double beyond the engine's integer range comes out as kEngineUnitLimit with its sign, and
// not-a-number as 0. Converting such a double straight to int has no defined result in C++, so the
// clamp has to come before the cast.
TEST(GeometryTest, ValuesOutsideTheIntegerRangeAreClampedNotCut) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int out;
    } units[] = {{nan, 0},
                 {inf, kEngineUnitLimit},
                 {-inf, -kEngineUnitLimit},
                 {1e300, kEngineUnitLimit},
                 {-1e300, -kEngineUnitLimit},
                 {-2.9, -2},
                 {2.9, 2}};
    for (const auto& u : units) EXPECT_EQ(ToEngineUnits(u.in), u.out) << u.in;

    // The y axis flips on the way to the engine, so a hugely negative map y ends at the positive
    // limit, just as the hugely positive x does.
    const mapengine::_VPoint far = MapPointToEnginePoint({1e300, -1e300});
    EXPECT_EQ(far.x, kEngineUnitLimit);
    EXPECT_EQ(far.y, kEngineUnitLimit);
    // Not a number lands on the world's centre, where the engine's 0 is.
    EXPECT_EQ(MapPointFromCoordinate({nan, nan}), MapPointFromCoordinate({0, 0}));
    // Not-a-number and infinity in a region must not leak into the rectangle's horizontal extent,
    // where they would spoil later comparisons and arithmetic.
    const DIZMapRect r = MapRectFromRegion({{nan, 120}, {inf, 1e300}});
    EXPECT_TRUE(std::isfinite(r.origin.x) && std::isfinite(r.size.width));
}

// Engine units count from the world's centre with y upward, map points from the top left corner
// with y downward. So x is shifted by the half width, and y is subtracted from the half height.
TEST(GeometryTest, MapPointsAreEnginePointsShiftedAndFlipped) {
    const int hw = WorldHalfWidth();
    const int hh = WorldHalfHeight();
    ASSERT_GT(hw, 0);
    ASSERT_GT(hh, 0);
    EXPECT_EQ(MapPointFromCoordinate({0, 0}), (DIZMapPoint{double(hw), double(hh)}));
    const mapengine::_VPoint origin = MapPointToEnginePoint({0, 0});
    EXPECT_EQ(origin.x, -hw);
    EXPECT_EQ(origin.y, hh);
    // Both fractions vanish toward zero: x is 0.9 right of the centre and y is 0.1 above it, and
    // each becomes 0.
    const mapengine::_VPoint cut = MapPointToEnginePoint({hw + 0.9, hh - 0.1});
    EXPECT_EQ(cut.x, 0);
    EXPECT_EQ(cut.y, 0);
    EXPECT_EQ(EnginePointToMapPoint({5, -7}), (DIZMapPoint{double(hw) + 5, double(hh) + 7}));

    // South of the equator the engine's y is cut toward zero, not floored.
    const DIZCoordinate south{-0.000001, 0};
    // The engine's array holds longitude first, the reverse of DIZCoordinate, which starts with
    // the latitude.
    double in[2] = {0, -0.000001};
    double merc[2] = {};
    mapengine::LonLatToMercator(merc, in);
    ASSERT_LT(merc[1], 0);
    ASSERT_GT(merc[1], -1);
    // The Mercator y lies between -1 and 0. Cut toward zero it is 0 and the point stays at hh; a
    // floor would make it -1 and the point hh + 1.
    EXPECT_EQ(MapPointFromCoordinate(south).y, double(hh));

    // A fraction is dropped on the way to a coordinate and back.
    const DIZMapPoint p{double(hw) + 1000.7, double(hh) - 2000.2};
    const DIZMapPoint back = MapPointFromCoordinate(CoordinateFromMapPoint(p));
    EXPECT_NEAR(back.x, double(hw) + 1000, 1);
    EXPECT_NEAR(back.y, double(hh) - 2001, 1);
}

// A rectangle holds its origin but not its far corner, so neighbours that share an edge do not
// intersect.
TEST(GeometryTest, RectanglesAndRegions) {
    const DIZMapRect a{{0, 0}, {10, 10}};
    EXPECT_TRUE(MapRectContainsMapPoint(a, {0, 0}));
    EXPECT_FALSE(MapRectContainsMapPoint(a, {10, 10}));
    const DIZMapRect touching{{10, 0}, {5, 10}};
    EXPECT_FALSE(MapRectIntersectsMapRect(a, touching));
    // Sharing an edge still yields a rectangle of zero width, which is not null. Only a real gap,
    // such as one from x = 10 to x = 11, yields the null rectangle.
    const DIZMapRect edge = IntersectMapRects(a, touching);
    EXPECT_FALSE(IsNullMapRect(edge));
    EXPECT_EQ(edge.size.width, 0);
    EXPECT_TRUE(IsNullMapRect(IntersectMapRects(a, {{11, 0}, {5, 5}})));
    EXPECT_EQ(IntersectMapRects(a, {{5, 5}, {10, 10}}), (DIZMapRect{{5, 5}, {5, 5}}));
    EXPECT_EQ(OffsetMapRect(a, 2, -3), (DIZMapRect{{2, -3}, {10, 10}}));

    // An engine rectangle has its top above its bottom.
    const DIZMapRect r{{double(WorldHalfWidth()) + 100, double(WorldHalfHeight()) - 500}, {200, 300}};
    const EngineRect e = MapRectToEngineRect(r);
    // The order is left, top, right, bottom: the top is hh - (hh - 500) = 500, and the bottom lies
    // 300 lower, at 200.
    EXPECT_EQ(e, (EngineRect{100, 500, 300, 200}));
    EXPECT_EQ(EngineRectToMapRect(e), r);

    // The two regions of a rectangle differ only in their centre's latitude.
    const DIZCoordinateRegion region{{30.25, 120.16}, {0.2, 0.3}};
    const DIZMapRect fromRegion = MapRectFromRegion(region);
    const DIZCoordinateRegion corners = RegionFromMapRectCorners(fromRegion);
    const DIZCoordinateRegion middle = RegionFromMapRect(fromRegion);
    EXPECT_NEAR(corners.span.latitudeDelta, 0.2, 1e-3);
    EXPECT_NEAR(corners.span.longitudeDelta, 0.3, 1e-3);
    EXPECT_EQ(middle.span.latitudeDelta, corners.span.latitudeDelta);
    EXPECT_NEAR(middle.center.longitude, corners.center.longitude, 1e-9);
    // Mercator stretches latitudes unevenly, so the middle of the rectangle is only near the
    // region's original centre, hence the tolerance.
    EXPECT_NEAR(middle.center.latitude, 30.25, 1e-3);
}

TEST(GeometryTest, RegionsFromDistancesUseGeodesicDegrees) {
    const DIZCoordinateRegion zero = CoordinateRegionMakeWithDistance({30, 120}, 0, 0);
    EXPECT_EQ(zero.span.latitudeDelta, 0);
    EXPECT_EQ(zero.span.longitudeDelta, 0);
    EXPECT_EQ(zero.center.latitude, 30);
    // The length of one degree along the equator, fed back as the east-west distance, must give a
    // span of one degree again.
    const double degree = mapengine::GetDistance(0, 0, 1, 0);
    const DIZCoordinateRegion equator = CoordinateRegionMakeWithDistance({0, 10}, 0, degree);
    EXPECT_NEAR(equator.span.longitudeDelta, 1, 1e-9);
    const DIZCoordinateRegion north = CoordinateRegionMakeWithDistance({60, 10}, 1000, 1000);
    // At 60 degrees north the cosine is 0.5, so equal distances span about twice as many degrees
    // of longitude; 1.9 leaves room for the earth's shape.
    EXPECT_GT(north.span.longitudeDelta, 1.9 * north.span.latitudeDelta) << "a degree of longitude shrinks north";
}

// The conversions take no screen argument and follow the metrics set last, so SetScreenMetrics has
// to come first. Halving cuts toward zero: -3 becomes -1, not -2.
TEST(GeometryTest, EnginePixelsDoubleOnTheWideScreen) {
    mapengine::SetScreenMetrics(640, 960, 326, 326);
    int x = -3, y = 5;
    PointFromEnginePixels(x, y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, 2);
    int w = 3, h = 4;
    SizeToEnginePixels(w, h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 8);
    mapengine::SetScreenMetrics(320, 480, 163, 163);
    x = 7;
    y = -9;
    PointToEnginePixels(x, y);
    PointFromEnginePixels(x, y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, -9);
}

TEST(RouteTest, PartsOfTheShape) {
    DIZRoute route;
    EXPECT_EQ(route.pointsCount(), 0);
    EXPECT_EQ(route.getPointsNum(0), 0);
    EXPECT_EQ(route.getPoints(0), nullptr);
    // Parts exist only after a count is set. Writes to a part past the end, or with a negative
    // number, are ignored, and reading past the end gives 0.
    route.setPointsCount(3);
    route.setPointsNum(5, 1);
    route.setPointsNum(5, 3);
    route.setPointsNum(-1, 0);
    EXPECT_EQ(route.getPointsNum(1), 5);
    EXPECT_EQ(route.getPointsNum(0), 0);
    EXPECT_EQ(route.getPointsNum(3), 0);
    route.setPoints({{1, 2}, {3, 4}}, 2);
    ASSERT_NE(route.getPoints(2), nullptr);
    EXPECT_EQ(route.getPoints(2)->size(), 2u);
    route.setPointsCount(0);
    EXPECT_EQ(route.pointsCount(), 3) << "a count of 0 keeps the parts";
    // A new positive count starts over instead of trimming: part 1 had 5 points and has 0
    // afterwards.
    route.setPointsCount(2);
    EXPECT_EQ(route.pointsCount(), 2);
    EXPECT_EQ(route.getPoints(0), nullptr);
    EXPECT_EQ(route.getPointsNum(1), 0);
}

}  // namespace
}  // namespace mapsdk::testing
