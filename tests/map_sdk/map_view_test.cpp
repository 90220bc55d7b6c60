// The map view's interface: creation over the engine, region, centre, level
// and type, conversions, and what it does with values that are not numbers
// or lie beyond the world.

#include <cmath>
#include <limits>
#include <thread>

#include "map/engine/core/location/location_control.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/sdk/map_geometry.h"
#include "map/sdk/sdk_map_services.h"
#include "platform/foundation/notification_center.h"
#include "tests/map_sdk/map_view_fixture.h"

namespace mapsdk::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST_F(MapViewTest, TheProviderMakesTheRealObjectsAndAMapViewOnlyOverAnEngine) {
    platform::Device::reset();
    SdkMapServices services;
    EXPECT_EQ(services.makeMapView(), nullptr);
    auto first = services.makeMapManager();
    ASSERT_NE(std::dynamic_pointer_cast<DIZMapManager>(first), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<DIZSearch>(services.makeSearch()), nullptr);
    auto view = std::dynamic_pointer_cast<DIZMapView>(services.makeMapView());
    ASSERT_NE(view, nullptr);
    // The engine took its window and map window from the first view, at its
    // start-up position, and a second view shares them.
    auto* g = mapengine::GetMainGlobalMan();
    ASSERT_NE(g->m_pWnd, nullptr);
    ASSERT_NE(engineMap(), nullptr);
    EXPECT_EQ(engineMap()->GetCenter().x, kStartCentreX);
    EXPECT_EQ(engineMap()->GetCenter().y, kStartCentreY);
    EXPECT_EQ(view->zoomLevel(), kStartLevel);
    auto* wnd = g->m_pWnd;
    view->setFrame({0, 0, 200, 100});
    EXPECT_TRUE(view->isEngineWindowEqualsFrame({0, 0, 200, 100}));
    auto second = std::dynamic_pointer_cast<DIZMapView>(services.makeMapView());
    EXPECT_EQ(g->m_pWnd, wnd);
    EXPECT_NE(mapengine::GetEngineRoot()->m_pLocationControl, nullptr);
    second.reset();
    view.reset();
    first.reset();
    drain();
}

TEST_F(MapViewTest, CentreRegionAndLevelMoveTheEngineAndTellTheDelegate) {
    start();
    map->setCenterCoordinate({30.27, 120.15});
    EXPECT_NEAR(map->centerCoordinate().latitude, 30.27, 1e-4);
    EXPECT_NEAR(map->centerCoordinate().longitude, 120.15, 1e-4);
    EXPECT_EQ(delegate->regionCalls(), (std::vector<std::string>{"willChange no", "didChange no"}));

    // A region is centred exactly and shown at the level that holds it.
    map->setRegion(DIZCoordinateRegionMakeWithDistance({30.25, 120.16}, 2000, 2000));
    const DIZCoordinateRegion shown = map->region();
    EXPECT_NEAR(shown.center.latitude, 30.25, 1e-3);
    EXPECT_NEAR(shown.center.longitude, 120.16, 1e-3);
    EXPECT_GE(shown.span.longitudeDelta, 2000 / 111320.0 / std::cos(30.25 * M_PI / 180) * 0.99);
    const int level = map->zoomLevel();
    map->setRegion(DIZCoordinateRegionMakeWithDistance({30.25, 120.16}, 500, 500));
    EXPECT_GT(map->zoomLevel(), level);

    // regionThatFits keeps exactly the given centre.
    const DIZCoordinateRegion asked{{30.1234567, 120.7654321}, {0.01, 0.01}};
    const DIZCoordinateRegion fits = map->regionThatFits(asked);
    EXPECT_EQ(fits.center.latitude, asked.center.latitude);
    EXPECT_EQ(fits.center.longitude, asked.center.longitude);
    EXPECT_GE(fits.span.longitudeDelta, 0.01);

    const struct { int asked, level; } levels[] = {{25, 18}, {0, 3}, {-7, 3}, {12, 12}, {18, 18}};
    for (const auto& c : levels) {
        map->setZoomLevel(c.asked);
        EXPECT_EQ(map->zoomLevel(), c.level) << c.asked;
    }
}

TEST_F(MapViewTest, MapTypeTable) {
    start();
    const struct {
        std::vector<unsigned> set;
        unsigned stored;
    } cases[] = {
        {{1}, 1}, {{4}, 4}, {{4, 2}, 6}, {{1, 2}, 3}, {{1, 2, 3}, 1}, {{4, 2, 0}, 4}, {{1, 2, 4}, 4},
    };
    for (const auto& c : cases) {
        for (unsigned t : c.set) map->setMapType(t);
        EXPECT_EQ(map->mapType(), c.stored) << c.set.size();
    }
    map->setMapType(2);
    EXPECT_TRUE(engineMap()->Control().GetTrafficLayer() == nullptr ||
                engineMap()->Control().GetTrafficLayer()->IsShown());
}

TEST_F(MapViewTest, ConversionsRoundTripThroughTheEngine) {
    start();
    map->setZoomLevel(15);
    map->setCenterCoordinate({30.27, 120.15});
    // The centre is in the middle of the view, in the view and in the window.
    const platform::Point c = map->convertCoordinate({30.27, 120.15}, map.get());
    EXPECT_NEAR(c.x, kWidth / 2, 1);
    EXPECT_NEAR(c.y, kHeight / 2, 1);
    const DIZCoordinate back = map->convertPoint({100, 50}, map.get());
    const platform::Point again = map->convertCoordinate(back, map.get());
    EXPECT_NEAR(again.x, 100, 1);
    EXPECT_NEAR(again.y, 50, 1);
    // A rectangle narrower than a pixel still has a width.
    const DIZMapPoint p = MapPointFromCoordinate({30.27, 120.15});
    const platform::Rect thin = map->convertMapRect({p, {0.5, 0.5}}, map.get());
    EXPECT_EQ(thin.width(), 1);
    EXPECT_EQ(thin.height(), 1);
    // The visible rectangle is the view's frame.
    const platform::Rect whole = map->convertMapRect(map->visibleMapRect(), map.get());
    EXPECT_NEAR(whole.width(), kWidth, 1);
    EXPECT_NEAR(whole.height(), kHeight, 1);
}

TEST_F(MapViewTest, MapRectThatFitsTakesThePowerOfTwoScaleAndSurvivesEveryPadding) {
    start();
    const DIZMapPoint c = MapPointFromCoordinate({30.27, 120.15});
    // 1000 x 1000 map units into 320 x 480 points: two halvings (1000 -> 250).
    const DIZMapRect r{{c.x - 500, c.y - 500}, {1000, 1000}};
    const DIZMapRect fit = map->mapRectThatFits(r);
    EXPECT_EQ(fit.size.width, 320 * 4);
    EXPECT_EQ(fit.size.height, 480 * 4);
    EXPECT_NEAR(fit.origin.x + fit.size.width / 2, c.x, 1);
    EXPECT_NEAR(fit.origin.y + fit.size.height / 2, c.y, 1);
    // Padding leaves less room: 120 points across, so four halvings.
    EXPECT_EQ(map->mapRectThatFits(r, {0, 100, 0, 100}).size.width, 320 * 16);

    // Insets that take the whole view, or are not numbers, never overflow:
    // the result is an ordinary rectangle inside the world.
    const platform::EdgeInsets paddings[] = {
        {0, 160, 0, 160},         {0, 1e300, 0, 1e300}, {-1e300, -1e300, -1e300, -1e300},
        {kNaN, kNaN, kNaN, kNaN}, {kInf, 0, kInf, 0},
    };
    for (const auto& pad : paddings) {
        const DIZMapRect out = map->mapRectThatFits(r, pad);
        EXPECT_TRUE(std::isfinite(out.origin.x) && std::isfinite(out.size.width)) << pad.left;
        EXPECT_GE(out.size.width, 0) << pad.left;
    }
    // Degenerate and unusable rectangles come back as they were.
    const DIZMapRect bad[] = {{{kNaN, 0}, {10, 10}}, {{0, 0}, {kInf, 10}}, {{10, 10}, {-5, 3}}};
    for (const auto& b : bad) {
        const DIZMapRect out = map->mapRectThatFits(b);
        EXPECT_EQ(std::memcmp(&out, &b, sizeof out), 0);
    }
}

TEST_F(MapViewTest, ValuesThatAreNotNumbersAreRefusedAndOnesBeyondTheWorldClamped) {
    start();
    map->setCenterCoordinate({30.27, 120.15});
    const mapengine::CVPoint before = engineCentre();
    delegate->calls.clear();
    const DIZCoordinate refused[] = {{kNaN, 120}, {30, kNaN}, {kInf, 0}, {0, -kInf}};
    for (const auto& c : refused) {
        map->setCenterCoordinate(c);
        map->setRegion({c, {0.1, 0.1}});
        map->setRegion({{30, 120}, {kNaN, 0.1}});
        map->setVisibleMapRect({{MapPointFromCoordinate({30, 120}).x, kNaN}, {100, 100}});
        EXPECT_EQ(map->convertCoordinate(c, map.get()), platform::Point()) << c.latitude;
        EXPECT_EQ(engineCentre().x, before.x) << c.latitude;
        EXPECT_EQ(engineCentre().y, before.y) << c.latitude;
    }
    EXPECT_TRUE(delegate->calls.empty());
    // Beyond the world: the nearest place the map can show.
    map->setCenterCoordinate({89.9, 1000});
    EXPECT_LE(map->centerCoordinate().latitude, 85.1);
    map->setVisibleMapRect({{-1e300, -1e300}, {1e300, 1e300}});
    map->setRegion({{1e300, -1e300}, {1e300, 1e300}});
    EXPECT_GE(map->zoomLevel(), mapengine::kMinMapLevel);
    // An annotation at a coordinate that is not a number gets no view.
    map->addAnnotation(Point(kNaN, kNaN, "nowhere"));
    EXPECT_EQ(map->viewForAnnotation(map->annotations()[0]), nullptr);
}

TEST_F(MapViewTest, AnArchiveRestoresWhatItHoldsAndIgnoresABadRectangle) {
    start();
    map->setMapType(4);
    map->setShowsUserLocation(true);
    const platform::Value archive = map->encodeWithCoder();
    auto restored = DIZMapView::createWithCoder(archive, {0, 0, kWidth, kHeight});
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->mapType(), 4u);
    EXPECT_TRUE(restored->showsUserLocation());
    restored->setShowsUserLocation(false);

    platform::Value odd = archive.copy();
    const double sixteen[2] = {1, 2};
    odd.set("MapRect", platform::Value::data(sixteen, sizeof sixteen));
    odd.set("MapType", 1);
    const DIZMapRect visible = map->visibleMapRect();
    auto other = DIZMapView::createWithCoder(odd, {0, 0, kWidth, kHeight});
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->mapType(), 1u);
    EXPECT_EQ(other->visibleMapRect(), visible);
}

// The paint and location notifications come from engine threads. A poster
// must never wait for the main thread: the main thread may be waiting for
// the poster (here it joins it, as the engine's teardown joins its threads).
TEST_F(MapViewTest, NotificationsFromOtherThreadsNeverWaitForTheMainThread) {
    start();
    map->addAnnotation(Point(39.91, 116.40, "here"));
    map->removeAnnotation(map->annotations()[0]);
    const auto image = map->mapImageView()->getMapImage();
    std::thread poster([] {
        platform::NotificationCenter::defaultCenter().post(mapengine::kNotificationMainMapPaint);
        platform::NotificationCenter::defaultCenter().post(mapengine::kNotificationLocationUpdate);
        platform::NotificationCenter::defaultCenter().post(kNotificationEngineAnimationEnd);
    });
    poster.join();
    // The work itself still happens, on the main thread.
    drain();
    EXPECT_EQ(delegate->regionCalls(), (std::vector<std::string>{"didChange yes"}));
    EXPECT_NE(map->mapImageView()->getMapImage(), image);
}

}  // namespace
}  // namespace mapsdk::testing
