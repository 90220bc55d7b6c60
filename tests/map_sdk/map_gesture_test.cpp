// Pan and zoom under the finger: a drag or pinch moves the canvas, and its
// end becomes one engine move or level change, with the delegate told in
// order and the canvas back at rest by the time it hears the end. Taps zoom.

#include "map/engine/core/tiles/map_status.h"
#include "map/sdk/map_geometry.h"
#include "tests/map_sdk/map_view_fixture.h"

namespace mapsdk::testing {
namespace {

using mapengine::CVPoint;
using mapengine::GetMapViewStatus;
using mapengine::ScreenToMap;

// What the delegate sees of the scroll view when it hears that a gesture ended.
struct EndState {
    bool dragging = true, decelerating = true, zooming = true, atRest = false, unlocked = false;
};

class MapGestureTest : public MapViewTest {
protected:
    void SetUp() override {
        MapViewTest::SetUp();
        start();
        map->setCenterCoordinate({30.27, 120.15});
        map->setZoomLevel(12);
        drain();
        delegate->calls.clear();
        delegate->onDidChange = [this](::DIZMapView&) {
            const auto sv = map->scrollView();
            end.dragging = sv->isDragging();
            end.decelerating = sv->isDecelerating();
            end.zooming = sv->isZooming();
            end.atRest = sv->contentOffset() == resting() && sv->zoomScale() == 1;
            end.unlocked = sv->isScrollEnabled() && sv->maximumZoomScale() > 1;
        };
    }
    // The engine position shown at a view point now.
    CVPoint shownAt(double x, double y) const {
        int px = static_cast<int>(x);
        int py = static_cast<int>(y);
        PointToEnginePixels(px, py);
        return ScreenToMap(GetMapViewStatus(), px, py);
    }
    void expectEndedAtRest() const {
        EXPECT_FALSE(end.dragging);
        EXPECT_FALSE(end.decelerating);
        EXPECT_FALSE(end.zooming);
        EXPECT_TRUE(end.atRest);
        EXPECT_TRUE(end.unlocked);
    }
    EndState end;
};

TEST_F(MapGestureTest, DragsMoveTheEngineToWhatWasShownUnderTheFinger) {
    const struct {
        double dx, dy, vx, vy;
    } drags[] = {
        {100, 0, 0, 0},      // 100 points right: the position 100 points left of the centre
        {-50, 80, 0, 0},     // up and left
        {30, -20, -100, 0},  // let go with speed: it glides 50 points further first
        {0, 0, 0, 0},        // no movement at all still ends the gesture
    };
    for (const auto& d : drags) {
        SCOPED_TRACE(::testing::Message() << d.dx << "," << d.dy << " v " << d.vx);
        delegate->calls.clear();
        // The velocity is the scroll view's: a negative one carries the
        // content further right, as the finger went.
        const double travelX = d.dx - d.vx * 0.5;
        const double travelY = d.dy - d.vy * 0.5;
        const CVPoint expected = shownAt(kWidth / 2 - travelX, kHeight / 2 - travelY);
        const int level = map->zoomLevel();
        const auto sv = map->scrollView();
        sv->beginDragging();
        sv->dragTo({d.dx, d.dy});
        // While the finger moves nothing is redrawn or reported.
        EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willChange yes"}));
        sv->endDragging({d.vx, d.vy});
        EXPECT_EQ(engineCentre().x, expected.x);
        EXPECT_EQ(engineCentre().y, expected.y);
        EXPECT_EQ(map->zoomLevel(), level);
        EXPECT_EQ(delegate->regionCalls(), (std::vector<std::string>{"willChange yes", "didChange yes"}));
        expectEndedAtRest();
    }
}

TEST_F(MapGestureTest, PinchesZoomByTheirScaleAndNeverTheWrongWay) {
    const struct {
        double scale;
        int levels;
    } pinches[] = {
        {1.05, 0}, {0.95, 0},  // a move, not a zoom
        {1.15, 1},             // enlarged a little: one level in, never out
        {1.2, 1},  {1.3, 1},  {2.5, 1}, {3.0, 2}, {0.9, 0}, {0.85, -1}, {0.5, -1}, {0.4, -2}, {0.3, -2},
    };
    for (const auto& p : pinches) {
        SCOPED_TRACE(p.scale);
        map->setZoomLevel(12);
        drain();
        delegate->calls.clear();
        const CVPoint centre = engineCentre();
        // The fingers close or spread around the middle of the view.
        map->scrollView()->pinchTo(p.scale);
        EXPECT_EQ(map->zoomLevel(), 12 + p.levels);
        EXPECT_NEAR(engineCentre().x, centre.x, 64);
        EXPECT_NEAR(engineCentre().y, centre.y, 64);
        EXPECT_EQ(delegate->regionCalls(), (std::vector<std::string>{"willChange yes", "didChange yes"}));
        expectEndedAtRest();
    }
}

// The limits follow the level the view shows. The frame of a new level comes
// through the engine's message ring, which other threads fill too (tile
// replies): a message of theirs may be dispatched in its place and the frame
// only with their late notice, so the test draws the frame itself.
TEST_F(MapGestureTest, AtTheLevelLimitsTheCanvasCannotBeScaledFurther) {
    map->setZoomLevel(18);
    drain();
    map->redrawNow();
    EXPECT_EQ(map->scrollView()->maximumZoomScale(), 1);
    map->scrollView()->pinchTo(2);
    EXPECT_EQ(map->zoomLevel(), 18);
    map->setZoomLevel(3);
    drain();
    map->redrawNow();
    EXPECT_EQ(map->scrollView()->minimumZoomScale(), 1);

    // Zoom switched off stays off after every restore; scrolling likewise.
    map->setZoomLevel(10);
    map->setZoomEnabled(false);
    map->setScrollEnabled(false);
    drain();
    map->redrawNow();
    EXPECT_EQ(map->scrollView()->maximumZoomScale(), 1);
    EXPECT_EQ(map->scrollView()->minimumZoomScale(), 1);
    EXPECT_FALSE(map->scrollView()->isScrollEnabled());
}

TEST_F(MapGestureTest, TapsZoomInAtTheTapAndOutAroundTheCentre) {
    const auto canvas = map->canvas();
    const platform::Point rest = resting();
    const struct {
        const char* what;
        int startLevel;
        double x, y;  // view point of the tap
        int levels;
    } taps[] = {
        {"double", 12, 200, 240, 1},      {"double", 12, kWidth / 2, kHeight / 2, 1},
        {"double", 18, 200, 240, 0},                                       // nothing further in
        {"two-finger", 12, 200, 240, -1}, {"two-finger", 3, 200, 240, 0},  // nothing further out
    };
    for (const auto& t : taps) {
        SCOPED_TRACE(::testing::Message() << t.what << " at level " << t.startLevel);
        map->setZoomLevel(t.startLevel);
        drain();
        delegate->calls.clear();
        const bool in = std::string(t.what) == "double";
        const CVPoint target = in ? shownAt(t.x, t.y) : engineCentre();
        if (in)
            internal().gotDoubleTapAtPoint(*canvas, {rest.x + t.x, rest.y + t.y});
        else
            internal().gotTwoFingerTapAtPoint(*canvas, {rest.x + t.x, rest.y + t.y});
        drain();
        EXPECT_EQ(map->zoomLevel(), t.startLevel + t.levels);
        if (t.levels == 0) {
            EXPECT_TRUE(delegate->calls.empty());
            continue;
        }
        // The tapped place (or the centre) is the new centre, within a pixel.
        const int u = mapengine::GetUnitsPerPixel();
        EXPECT_NEAR(engineCentre().x, target.x, 2 * u);
        EXPECT_NEAR(engineCentre().y, target.y, 2 * u);
        EXPECT_EQ(delegate->regionCalls(), (std::vector<std::string>{"willChange yes", "didChange yes"}));
        expectEndedAtRest();
    }
    map->setZoomLevel(12);
    drain();
    EXPECT_TRUE(map->zoomIn());
    drain();
    EXPECT_EQ(map->zoomLevel(), 13);
    EXPECT_TRUE(map->zoomOut());
    drain();
    EXPECT_EQ(map->zoomLevel(), 12);
}

TEST_F(MapGestureTest, AnimatedVisibleRectangleAppliesOnlyTheLastOneAskedFor) {
    const DIZMapPoint c = MapPointFromCoordinate({30.27, 120.15});
    const DIZMapRect first{{c.x - 20000, c.y - 20000}, {40000, 40000}};
    const DIZMapRect second{{c.x - 2000, c.y - 2000}, {4000, 4000}};
    map->setVisibleMapRect(first, true);
    map->setVisibleMapRect(second, true);
    drain();
    const DIZMapRect shown = map->visibleMapRect();
    EXPECT_TRUE(MapRectContainsMapPoint(shown, {c.x, c.y}));
    EXPECT_LT(shown.size.width, 40000);
    EXPECT_FALSE(internal().animatedMapRect());
    EXPECT_EQ(delegate->regionCalls().back(), "didChange yes");
}

}  // namespace
}  // namespace mapsdk::testing
