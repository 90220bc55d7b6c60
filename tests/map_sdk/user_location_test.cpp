// The user's location on the map: locating switched on and off, the states
// of the user-location model through a fix, the marker and its accuracy
// circle at both screen densities.

#include <cmath>

#include "map/engine/core/location/location_control.h"
#include "map/sdk/user_location.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/graphics_context.h"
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

// The circle is drawn only where the map view shows it, so a fix of any
// accuracy costs at most the view's pixels: a 100 km fix at level 18 (a
// circle 200,000 points wide) fills the view, and a circle around a marker
// near the corner is drawn in place up to its edge.
TEST_F(MapViewTest, TheAccuracyCircleIsDrawnOnlyWhereTheMapShowsIt) {
    start(false);
    map->setZoomLevel(18);
    map->setShowsUserLocation(true);
    enum Look { kFill, kClear };
    const struct {
        const char* what;
        double accuracy;
        platform::Point user;
        std::vector<std::pair<platform::Point, Look>> samples;
    } cases[] = {
        {"100 km", 100000, {160, 240}, {{{0, 0}, kFill}, {{319, 479}, kFill}, {{200, 300}, kFill}}},
        {"400 m at the corner", 400, {5, 5}, {{{100, 100}, kFill}, {{5, 390}, kFill}, {{300, 350}, kClear}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto fix = std::make_shared<platform::Location>();
        fix->coordinate = map->convertPoint(c.user, map.get());
        fix->horizontalAccuracy = c.accuracy;
        map->userLocation()->location = fix;
        map->redrawNow();
        auto view = internal().locationView();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->circleDiameter());
        EXPECT_DOUBLE_EQ(*view->circleDiameter(), 2 * c.accuracy);

        platform::GraphicsContext recording;
        {
            platform::CurrentContextScope scope(&recording);
            view->drawRect(view->bounds());
        }
        ASSERT_EQ(recording.operations().size(), 2u) << "the circle, then the marker";
        const platform::DrawOp& circle = recording.operations()[0];
        ASSERT_NE(circle.image, nullptr);
        const int w = circle.image->pixelWidth();
        const int h = circle.image->pixelHeight();
        EXPECT_LE(static_cast<long long>(w) * h, (kWidth + 2) * (kHeight + 2));
        // Where the drawn part lies on the map: over what the map shows of
        // the circle's square (the whole view for the 100 km fix), to a pixel.
        const platform::Rect drawn = view->convertRectToView(circle.rect, map.get());
        const platform::Rect seen = view->convertRectToView(view->bounds(), map.get()).intersection(map->bounds());
        EXPECT_NEAR(drawn.minX(), seen.minX(), 1);
        EXPECT_NEAR(drawn.minY(), seen.minY(), 1);
        EXPECT_NEAR(drawn.maxX(), seen.maxX(), 1);
        EXPECT_NEAR(drawn.maxY(), seen.maxY(), 1);
        for (const auto& [at, look] : c.samples) {
            const int x = static_cast<int>((at.x + 0.5 - drawn.minX()) * w / drawn.width());
            const int y = static_cast<int>((at.y + 0.5 - drawn.minY()) * h / drawn.height());
            ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << at.x << "," << at.y;
            const std::uint8_t* p = &circle.image->pixels()[(static_cast<std::size_t>(y) * w + x) * 4];
            if (look == kFill) {
                EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{186, 230, 255, 120})) << at.x << "," << at.y;
            } else {
                EXPECT_EQ(p[3], 0) << at.x << "," << at.y;
            }
        }
    }
}

}  // namespace
}  // namespace mapsdk::testing
