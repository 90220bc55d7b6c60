// Overlay views convert through the map view that shows them, and shapes
// carry texts but no position.

#include <gtest/gtest.h>

#include <limits>

#include "map/sdk/map_geometry.h"
#include "map/sdk/overlay_view.h"

namespace mapsdk::testing {
namespace {

// The four numbers all differ, so a conversion that swaps origin and size, or x and y, shows up in
// the comparisons.
class AreaOverlay : public DIZOverlay {
public:
    DIZMapRect boundingMapRect() const override { return {{10, 20}, {30, 40}}; }
};

// A map view that maps everything onto fixed answers.
class FixedMap : public DIZMapViewConversions {
public:
    platform::Point convertCoordinateToPoint(DIZCoordinate, const platform::View&) const override { return {7, 8}; }
    DIZCoordinate convertPointToCoordinate(platform::Point, const platform::View&) const override { return {0, 0}; }
    platform::Rect convertMapRectToRect(const DIZMapRect&, const platform::View&) const override { return rect; }
    DIZMapRect convertRectToMapRect(const platform::Rect&, const platform::View&) const override {
        return {{1, 2}, {3, 4}};
    }
    // Starts with no width and no height so that the least size given by rectForMapRect can be
    // seen. Tests overwrite it to make the map view answer something else.
    platform::Rect rect{5, 6, 0, 0};
};

// Keeps the map rectangle that drawRect hands on, which is the only trace that drawing leaves
// here.
class Drawing : public DIZOverlayView {
public:
    using DIZOverlayView::DIZOverlayView;
    void drawMapRect(const DIZMapRect& r, double, platform::GraphicsContext*) override { drawn = r; }
    DIZMapRect drawn;
};

// No delegate is set, so points and rectangles pass through with their numbers unchanged. A view
// over a null overlay is allowed too, and its bounding rectangle is the zero one.
TEST(OverlayViewTest, WithoutAMapViewConversionsOnlyChangeNumberWidth) {
    auto view = std::make_shared<DIZOverlayView>(std::make_shared<AreaOverlay>());
    EXPECT_EQ(view->boundingMapRect(), (DIZMapRect{{10, 20}, {30, 40}}));
    EXPECT_EQ(view->frame().size.width, 0);
    EXPECT_EQ(view->pointForMapPoint({1.5, 2.5}), (platform::Point{1.5, 2.5}));
    EXPECT_EQ(view->mapPointForPoint({3, 4}), (DIZMapPoint{3, 4}));
    EXPECT_EQ(view->mapRectForRect({1, 2, 3, 4}), (DIZMapRect{{1, 2}, {3, 4}}));
    EXPECT_TRUE(view->canDrawMapRect({}, 0));
    auto empty = std::make_shared<DIZOverlayView>(nullptr);
    EXPECT_EQ(empty->boundingMapRect(), DIZMapRect{});
}

TEST(OverlayViewTest, ThroughTheMapViewANonEmptyAreaNeverBecomesEmpty) {
    auto map = std::make_shared<FixedMap>();
    auto view = std::make_shared<Drawing>(std::make_shared<AreaOverlay>());
    // The view does not keep the map view alive: the test holds the owning pointer, and its reset
    // further down is what makes the conversions answer zero.
    view->initDelegate(map);
    ASSERT_TRUE(view->delegate());
    EXPECT_EQ(view->pointForMapPoint({1, 2}), (platform::Point{7, 8}));
    // There is no direct way from a view point to a map point. The view asks the map view for a
    // coordinate, here {0, 0}, and projects that itself.
    EXPECT_EQ(view->mapPointForPoint({1, 2}), MapPointFromCoordinate({0, 0}));

    // The map view answers 0 x 0, and both sides are raised to 1, even though the area asked for
    // has a width of 0 and a height of 5.
    const platform::Rect r = view->rectForMapRect({{0, 0}, {0, 5}});
    EXPECT_EQ(r.size.width, 1);
    EXPECT_EQ(r.size.height, 1);
    const double inf = std::numeric_limits<double>::infinity();
    const platform::Rect unchanged = view->rectForMapRect({{inf, 0}, {0, 5}});
    EXPECT_EQ(unchanged.size.width, 0) << "an infinite origin is taken as the map view converts it";

    // With the answer now 12 x 9 at {30, 40}, the area to redraw keeps the width of 12 but starts
    // at {0, 0}, not at the converted origin.
    map->rect = {30, 40, 12, 9};
    view->setNeedsDisplayInMapRect({{0, 0}, {100, 100}});
    ASSERT_TRUE(view->needsDisplayRect().has_value());
    EXPECT_EQ(view->needsDisplayRect()->origin, (platform::Point{0, 0}));
    EXPECT_EQ(view->needsDisplayRect()->size.width, 12);

    // The rectangle given here does not matter: FixedMap turns whatever it gets into {{1, 2}, {3,
    // 4}}, and that must reach drawMapRect.
    view->drawRect({0, 0, 10, 10});
    EXPECT_EQ(view->drawn, (DIZMapRect{{1, 2}, {3, 4}}));

    // A map view that has gone answers zero values.
    map.reset();
    EXPECT_EQ(view->pointForMapPoint({1, 2}), (platform::Point{0, 0}));
    EXPECT_EQ(view->rectForMapRect({{0, 0}, {3, 3}}).origin, (platform::Point{0, 0}));
}

// Setting a coordinate is accepted and has no effect. The title is kept as a copy, so the later
// change to the caller's string does not reach it, and a subtitle never set is absent, not empty.
TEST(OverlayViewTest, AShapeHasTextsButNoPosition) {
    DIZShape shape;
    shape.setCoordinate({30, 120});
    EXPECT_EQ(shape.coordinate().latitude, 0);
    EXPECT_EQ(shape.coordinate().longitude, 0);
    std::string title = "a";
    shape.setTitle(title);
    title += "b";
    EXPECT_EQ(shape.title(), "a");
    EXPECT_EQ(shape.subtitle(), std::nullopt);
}

}  // namespace
}  // namespace mapsdk::testing
