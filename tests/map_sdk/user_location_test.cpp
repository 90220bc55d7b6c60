// The user's location on the map: locating switched on and off, the states
// of the user-location model through a fix, the marker and its accuracy
// circle at both screen densities.

#include <cmath>

#include "map/engine/core/location_control.h"
#include "map/sdk/user_location.h"
#include "platform/foundation/notification_center.h"
#include "tests/map_sdk/map_view_fixture.h"

namespace mapsdk::testing {
namespace {

using mapengine::DeviceGPSMan;

int LocationMode() { return EngineLocationControl()->GetMode(); }

TEST_F(MapViewTest, LocatingFollowsTheFlagAndTheModelFollowsTheFixes) {
    start();
    auto user = map->userLocation();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->title(), std::optional<std::string>("\u6211\u7684\u4f4d\u7f6e"));
    EXPECT_EQ(user->coordinate().latitude, -180);
    EXPECT_EQ(user->location, nullptr);
    EXPECT_EQ(LocationMode(), 1);

    map->setShowsUserLocation(true);
    map->setShowsUserLocation(true);
    EXPECT_EQ(LocationMode(), 2);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"startLocating"}));

    // Locating, no fix yet: updating.
    platform::NotificationCenter::defaultCenter().post(mapengine::kNotificationLocationUpdate);
    EXPECT_TRUE(user->isUpdating());
    EXPECT_EQ(user->location, nullptr);
    EXPECT_FALSE(map->isUserLocationVisible());

    // A fix: the best one in the map's datum, the delegate told, the marker shown.
    delegate->calls.clear();
    DeviceGPSMan::getInstance()->onLocationTimer();
    drain();
    EXPECT_FALSE(user->isUpdating());
    ASSERT_NE(user->location, nullptr);
    const auto best = DeviceGPSMan::getInstance()->bestEffortAtLocation();
    ASSERT_NE(best, nullptr);
    // The map's datum lies within a few hundred metres of the fix's.
    EXPECT_NEAR(user->coordinate().latitude, best->coordinate.latitude, 0.02);
    EXPECT_NEAR(user->coordinate().longitude, best->coordinate.longitude, 0.02);
    EXPECT_NE(user->coordinate().longitude, best->coordinate.longitude);
    EXPECT_EQ(user->location->horizontalAccuracy, best->horizontalAccuracy);
    ASSERT_FALSE(delegate->calls.empty());
    for (const auto& c : delegate->calls) EXPECT_EQ(c, "userLocation");
    map->setCenterCoordinate(user->coordinate());
    drain();
    EXPECT_TRUE(map->isUserLocationVisible());
    auto marker = internal().locationView();
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->superview(), map->scrollView());
    // The marker is not one of the application's annotations.
    EXPECT_TRUE(map->annotations().empty());
    // Tapped, it shows its callout with the title.
    marker->touchesBegan({});
    marker->touchesEnded({});
    EXPECT_TRUE(marker->isSelected());
    EXPECT_NE(marker->bubbleView(), nullptr);

    // Switched off: the position stays as it was, nothing is updating.
    const DIZCoordinate last = user->coordinate();
    map->setShowsUserLocation(false);
    EXPECT_EQ(LocationMode(), 1);
    EXPECT_EQ(delegate->calls.back(), "stopLocating");
    DeviceGPSMan::getInstance()->onLocationTimer();
    drain();
    EXPECT_FALSE(user->isUpdating());
    EXPECT_EQ(user->coordinate().latitude, last.latitude);
    EXPECT_EQ(user->coordinate().longitude, last.longitude);
    drain();
    EXPECT_EQ(marker->superview(), nullptr);
}

TEST_F(MapViewTest, AFailedFixReachesTheDelegateWithItsCode) {
    start();
    platform::Value error = platform::Value::dictionary({{"code", 1}});
    platform::NotificationCenter::defaultCenter().post(mapengine::kNotificationLocationFail, nullptr,
                                                       platform::Value::dictionary({{"error", error}}));
    drain();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"locateFailed 1"}));
}

// The circle's diameter is twice the accuracy in engine pixels at the
// level, shown in points: half as many points on the double-density screen.
void CheckAccuracyCircle(MapViewTest& test, const std::shared_ptr<DIZMapView>& map, bool retina) {
    const struct {
        int level;
        double accuracy;
        double diameter;  // points at normal density; 0: no circle
    } cases[] = {
        {18, 100, 200}, {17, 100, 100}, {16, 100, 50}, {18, 0, 0}, {18, 5, 0}, {18, std::nan(""), 0},
    };
    (void)test;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " accuracy " << c.accuracy << " retina " << retina);
        auto user = std::make_shared<DIZUserLocation>();
        auto fix = std::make_shared<platform::Location>();
        fix->horizontalAccuracy = c.accuracy;
        user->location = fix;
        auto view = std::make_shared<LocationView>(user, std::nullopt);
        view->setMapView(map);
        map->setZoomLevel(c.level);
        view->needRect();
        const double marker = retina ? 8 : 16;  // a 16-pixel image
        const double expected = retina ? c.diameter / 2 : c.diameter;
        if (expected > marker) {
            ASSERT_TRUE(view->circleDiameter());
            EXPECT_DOUBLE_EQ(*view->circleDiameter(), expected);
            EXPECT_EQ(view->frame().size, (platform::Size{expected, expected}));
            // The callout sits over the marker, not over the circle.
            EXPECT_DOUBLE_EQ(view->calloutOffset().y, (expected - marker) / 2);
        } else {
            EXPECT_FALSE(view->circleDiameter());
            EXPECT_EQ(view->frame().size, (platform::Size{marker, marker}));
        }
    }
}

TEST_F(MapViewTest, TheAccuracyCircleAtNormalDensity) {
    start(false);
    CheckAccuracyCircle(*this, map, false);
}

TEST_F(MapViewTest, TheAccuracyCircleAtDoubleDensity) {
    start(true);
    CheckAccuracyCircle(*this, map, true);
}

}  // namespace
}  // namespace mapsdk::testing
