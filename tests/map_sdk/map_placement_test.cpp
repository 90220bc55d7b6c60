// Placement of annotation and overlay views over the map: which annotations
// get a view, where it sits, the reuse queue and its bound, selection and
// callouts, dragged pins, overlay order; and the map drawn with its pins.

#include <algorithm>

#include "map/sdk/annotation_view.h"
#include "map/sdk/callout_view.h"
#include "map/sdk/map_geometry.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/animation.h"
#include "platform/ui/bitmap_context.h"
#include "platform/ui/button.h"
#include "platform/ui/outline.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/ui_driver.h"
#include "platform/ui/window.h"
#include "tests/map_sdk/map_view_fixture.h"
#include "tests/support/builtin_text_metric.h"
#include "tests/support/golden.h"

namespace mapsdk::testing {
namespace {

class MapPlacementTest : public MapViewTest {
protected:
    void SetUp() override {
        MapViewTest::SetUp();
        start();
        map->setZoomLevel(14);
        map->setCenterCoordinate(kCentre);
        drain();
        delegate->calls.clear();
    }
    // The coordinate shown at a view point.
    DIZCoordinate at(double x, double y) const { return map->convertPoint({x, y}, map.get()); }
    std::shared_ptr<DIZPointAnnotation> pointAt(double x, double y, const char* title = "pin") const {
        const DIZCoordinate c = at(x, y);
        return Point(c.latitude, c.longitude, title);
    }
    // A view point as the scroll view (which holds the annotation views) sees it.
    platform::Point inScroll(double x, double y) const {
        return map->convertPointToView({x, y}, map->scrollView().get());
    }

    static constexpr DIZCoordinate kCentre{30.27, 120.15};
};

TEST_F(MapPlacementTest, AnnotationsWithinTwoViewSizesGetAViewBottomCentredOnTheirPoint) {
    const struct {
        double x, y;
        bool placed;
    } cases[] = {
        {160, 240, true},
        {-1.5 * kWidth, 240, true},  // a view and a half to the left
        {160, 2.9 * kHeight, true},  // below, within two view heights
        {-3 * kWidth, 240, false},   // three views away
        {160, -2.6 * kHeight, false},
    };
    std::vector<std::shared_ptr<DIZPointAnnotation>> points;
    for (const auto& c : cases) points.push_back(pointAt(c.x, c.y));
    map->addAnnotations({points.begin(), points.end()});
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        auto view = map->viewForAnnotation(points[i]);
        ASSERT_EQ(view != nullptr, cases[i].placed);
        if (!view) continue;
        // Without a view from the delegate: a red pin whose bottom centre is the point.
        EXPECT_EQ(view->reuseIdentifier(), "pin_red");
        EXPECT_EQ(view->frame().size, (platform::Size{20, 30}));
        EXPECT_EQ(view->superview(), map->scrollView());
        const platform::Point p = inScroll(cases[i].x, cases[i].y);
        EXPECT_NEAR(view->frame().midX(), p.x, 1);
        EXPECT_NEAR(view->frame().maxY(), p.y, 1);
    }
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"viewFor", "viewFor", "viewFor", "didAdd 3"}));
}

TEST_F(MapPlacementTest, TheDelegatesViewIsUsedAndDistinctObjectsNeverShareOne) {
    delegate->viewFor = [](const std::shared_ptr<DIZAnnotation>& a) {
        auto pin = std::make_shared<DIZPinAnnotationView>(a, "mine");
        pin->setPinColor(DIZPinAnnotationColorGreen);
        return pin;
    };
    // Two models at the same place with the same texts: two views.
    auto a = pointAt(160, 240, "same");
    auto b = pointAt(160, 240, "same");
    map->addAnnotation(a);
    map->addAnnotation(b);
    auto va = std::dynamic_pointer_cast<DIZPinAnnotationView>(map->viewForAnnotation(a));
    auto vb = std::dynamic_pointer_cast<DIZPinAnnotationView>(map->viewForAnnotation(b));
    ASSERT_TRUE(va && vb);
    EXPECT_NE(va, vb);
    EXPECT_EQ(va->annotation(), a);
    EXPECT_EQ(vb->annotation(), b);
    EXPECT_EQ(va->pinColor(), DIZPinAnnotationColorGreen);
    map->removeAnnotation(a);
    EXPECT_EQ(map->viewForAnnotation(b), vb);
    EXPECT_EQ(map->annotations(), (std::vector<std::shared_ptr<DIZAnnotation>>{b}));
}

TEST_F(MapPlacementTest, TheReuseQueueHoldsAtMostFiftyViewsOnEveryPath) {
    std::vector<std::shared_ptr<DIZAnnotation>> near;
    for (int i = 0; i < 60; ++i) near.push_back(pointAt(10 + i * 5, 240));
    map->addAnnotations(near);
    ASSERT_NE(map->viewForAnnotation(near[59]), nullptr);
    // Scrolled far away: all sixty leave the canvas.
    map->setCenterCoordinate({kCentre.latitude + 2, kCentre.longitude});
    drain();
    EXPECT_EQ(map->viewForAnnotation(near[0]), nullptr);
    EXPECT_EQ(internal().reuseQueueSize(), DIZMapViewInternal::kReuseQueueCapacity);

    // Views of removed annotations go to the queue too, within the same bound.
    map->setCenterCoordinate(kCentre);
    drain();
    ASSERT_NE(map->viewForAnnotation(near[0]), nullptr);
    map->removeAnnotations(map->annotations());
    EXPECT_TRUE(map->annotations().empty());
    EXPECT_EQ(internal().reuseQueueSize(), DIZMapViewInternal::kReuseQueueCapacity);

    // A queued view comes back reset, once.
    auto reused = map->dequeueReusableAnnotationViewWithIdentifier(std::string("pin_red"));
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->annotation(), nullptr);
    EXPECT_FALSE(reused->isSelected());
    EXPECT_EQ(internal().reuseQueueSize(), DIZMapViewInternal::kReuseQueueCapacity - 1);
    EXPECT_EQ(map->dequeueReusableAnnotationViewWithIdentifier(std::string("other")), nullptr);
    EXPECT_EQ(map->dequeueReusableAnnotationViewWithIdentifier(std::nullopt), nullptr);
}

TEST_F(MapPlacementTest, SelectionShowsTheCalloutAndATapOnItReachesTheDelegate) {
    auto shop = pointAt(160, 240, "Noodle House");
    shop->setSubtitle(std::string("12 Lake Road"));
    auto untitled = pointAt(100, 300, nullptr);
    map->addAnnotations({shop, untitled});
    delegate->calls.clear();

    map->selectAnnotation(shop, false);
    auto view = map->viewForAnnotation(shop);
    ASSERT_TRUE(view->isSelected());
    auto callout = std::dynamic_pointer_cast<ActionBubbleView>(view->bubbleView());
    ASSERT_NE(callout, nullptr);
    EXPECT_EQ(callout->superview(), map->scrollView());
    EXPECT_EQ(callout->bubbleButton()->label()->text(), "Noodle House");
    EXPECT_EQ(callout->bubbleButton()->detailLabel()->text(), "12 Lake Road");
    // Its tip is at the top centre of the pin.
    EXPECT_NEAR(callout->frame().midX(), view->frame().midX(), 1);
    EXPECT_NEAR(callout->frame().maxY(), view->frame().minY(), 1);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"select"}));

    // A redraw keeps the selection and puts the callout back.
    map->redrawNow();
    EXPECT_TRUE(view->isSelected());
    EXPECT_EQ(view->bubbleView()->superview(), map->scrollView());

    // Selecting another view deselects the first; one without a title gets
    // no callout and no call.
    delegate->calls.clear();
    map->selectAnnotation(untitled, false);
    EXPECT_FALSE(view->isSelected());
    EXPECT_EQ(view->bubbleView()->superview(), nullptr);
    EXPECT_TRUE(map->viewForAnnotation(untitled)->isSelected());
    EXPECT_EQ(map->viewForAnnotation(untitled)->bubbleView(), nullptr);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"deselect"}));

    // A tap on the pin selects it (through the notification), a tap on its
    // callout closes it and reaches the delegate.
    delegate->calls.clear();
    view->touchesBegan({});
    view->touchesEnded({});
    ASSERT_TRUE(view->isSelected());
    std::dynamic_pointer_cast<BubbleBaseView>(view->bubbleView())->onClickContentButton();
    EXPECT_FALSE(view->isSelected());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"deselect", "select", "deselect", "bubble"}));

    // A single tap on the map closes an open callout.
    map->selectAnnotation(shop, false);
    internal().gotSingleTapAtPoint(*map->canvas(), {resting().x + 20, resting().y + 20});
    EXPECT_FALSE(view->isSelected());
}

// What a person at the terminal reads and taps: the map with its centre and
// level, its pins by title; a tap on a pin's number shows its callout.
TEST_F(MapPlacementTest, TheOutlineListsThePinsByTitleAndATapOnOneShowsItsCallout) {
    auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, kWidth, kHeight});
    window->addSubview(map);
    auto shop = pointAt(160, 200, "Noodle \"House\"");
    auto other = pointAt(60, 360, "Tea Room");
    map->addAnnotations({shop, other});
    drain();
    platform::UIDriver driver(window);
    driver.setFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });

    const platform::Outline before = platform::describeWindow(window);
    EXPECT_NE(before.text.find("@1 map centre 30.27000,120.15000 level 14\n"), std::string::npos) << before.text;
    EXPECT_NE(before.text.find(" pin \"Noodle \\\"House\\\"\"\n"), std::string::npos) << before.text;
    EXPECT_NE(before.text.find(" pin \"Tea Room\"\n"), std::string::npos) << before.text;
    EXPECT_EQ(before.text.find("callout"), std::string::npos) << before.text;
    const auto view = map->viewForAnnotation(shop);
    const auto numbered = std::find(before.numbered.begin(), before.numbered.end(), view);
    ASSERT_NE(numbered, before.numbered.end()) << "the pin carries a number";

    driver.describe();
    delegate->calls.clear();
    const std::string tapped = driver.runCommand("tap @" + std::to_string(numbered - before.numbered.begin() + 1));
    EXPECT_TRUE(view->isSelected());
    EXPECT_NE(tapped.find(" pin \"Noodle \\\"House\\\"\" selected\n"), std::string::npos) << tapped;
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"select"}));

    // The callout is an element of its own (its bubble knows it as its
    // superview): a tap on it takes the selection off and is the bubble's.
    const platform::Outline shown = platform::describeWindow(window);
    const auto callout = view->bubbleView();
    ASSERT_TRUE(callout);
    const auto calloutNumber = std::find(shown.numbered.begin(), shown.numbered.end(), callout);
    ASSERT_NE(calloutNumber, shown.numbered.end()) << "the callout carries a number\n" << shown.text;
    const std::string n = std::to_string(calloutNumber - shown.numbered.begin() + 1);
    EXPECT_NE(shown.text.find("@" + n + " callout \"Noodle \\\"House\\\"\"\n"), std::string::npos) << shown.text;
    delegate->calls.clear();
    driver.runCommand("tap @" + n);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"deselect", "bubble"}));
    EXPECT_FALSE(view->isSelected());
}

// A callout opened at the map's edge shows whole: the map moves until it
// fits, the pin under its tip; its controls read by what they do.
TEST_F(MapPlacementTest, ACalloutAtTheEdgeMovesTheMapUntilItShowsWhole) {
    // Texts measured and drawn with the built-in metric and pixel font, the same on every machine.
    testsupport::BuiltinTextMetric metric;
    auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, kWidth, kHeight});
    window->setBackgroundColor(platform::Color::white());
    window->addSubview(map);
    window->makeKeyAndVisible();
    platform::UIDriver driver(window);
    const struct {
        const char* where;
        double x, y;
    } cases[] = {{"right", kWidth - 12, 240}, {"left", 8, 300}, {"top", 160, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        auto shop = pointAt(c.x, c.y, "外婆家 西湖店");
        map->addAnnotation(shop);
        drain();
        auto view = map->viewForAnnotation(shop);
        ASSERT_NE(view, nullptr);
        view->setRightCalloutAccessoryView(
            platform::Button::create(platform::Button::Type::DetailDisclosure, {0, 0, 29, 31}));
        map->selectAnnotation(shop, false);
        drain();
        driver.settle();
        const auto callout = view->bubbleView();
        ASSERT_TRUE(callout);
        const platform::Rect f = callout->convertRectToView(callout->bounds(), nullptr);
        // Within a point of the margin: the map's centre is kept in whole units of its own.
        EXPECT_GE(f.minX(), DIZMapViewInternal::kCalloutMargin - 1) << f.minX();
        EXPECT_LE(f.maxX(), kWidth - DIZMapViewInternal::kCalloutMargin + 1) << f.maxX();
        EXPECT_GE(f.minY(), DIZMapViewInternal::kCalloutMargin - 1) << f.minY();
        const platform::Rect pin = view->convertRectToView(view->bounds(), nullptr);
        EXPECT_NEAR(f.midX(), pin.midX(), 1) << "the tip stays on the pin";
        const std::string outline = platform::describeWindow(window).text;
        EXPECT_NE(outline.find("callout \"外婆家 西湖店\"\n    @4 button \"详情\"\n"), std::string::npos) << outline;
        for (const auto& e : platform::undrawnElements(window, 2)) ADD_FAILURE() << "not drawn: " << e.line;
        if (std::string(c.where) == "right") {
            // The picture is of the map with its tiles in, whenever they arrive.
            ASSERT_TRUE(driver.waitWhile(platform::ViewQuery::busy(), 30));
            const auto picture = platform::renderSnapshot(window, 2);
            ASSERT_TRUE(picture);
            testsupport::expectGolden(*picture, window, MAP_SDK_GOLDEN, "callout_at_edge");
        }
        map->removeAnnotation(shop);
        map->setCenterCoordinate(kCentre);
        drain();
    }
}

TEST_F(MapPlacementTest, ADroppedPinTakesItsNewCoordinateAndTheDelegateHearsTheDragEnd) {
    auto shop = pointAt(160, 240, "shop");
    map->addAnnotation(shop);
    auto view = map->viewForAnnotation(shop);
    ASSERT_NE(view, nullptr);
    // Dragged 40 points right and dropped.
    platform::Rect f = view->frame();
    f.origin.x += 40;
    view->setFrame(f);
    platform::NotificationCenter::defaultCenter().post(kNotificationUpdateAnnotationCoordinate, view.get());
    const DIZCoordinate expected = at(200, 240);
    EXPECT_NEAR(shop->coordinate().latitude, expected.latitude, 1e-4);
    EXPECT_NEAR(shop->coordinate().longitude, expected.longitude, 1e-4);
    EXPECT_EQ(delegate->calls.back(), "drag 4 2");
    // A model that keeps its place: only the delegate call.
    auto fixed = std::make_shared<DIZShape>();
    fixed->setTitle(std::string("fixed"));
    map->addAnnotation(fixed);
    delegate->calls.clear();
    if (auto v = map->viewForAnnotation(fixed)) {
        platform::NotificationCenter::defaultCenter().post(kNotificationUpdateAnnotationCoordinate, v.get());
        EXPECT_EQ(fixed->coordinate().latitude, 0);
        EXPECT_EQ(delegate->calls, (std::vector<std::string>{"drag 4 2"}));
    }
}

TEST_F(MapPlacementTest, APinWithDropAnimationFallsFromTheTopEdge) {
    delegate->viewFor = [](const std::shared_ptr<DIZAnnotation>& a) {
        auto pin = std::make_shared<DIZPinAnnotationView>(a, "drop");
        pin->setAnimatesDrop(true);
        return pin;
    };
    platform::Animation::clearLog();
    map->addAnnotation(pointAt(160, 240));
    map->addAnnotation(pointAt(160, -100));  // above the visible area: no drop
    std::vector<platform::AnimationRecord> drops;
    for (const auto& r : platform::Animation::log())
        if (r.name == "PinDrop") drops.push_back(r);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_GE(drops[0].duration, 0.5);
    EXPECT_LE(drops[0].duration, 1.0);
}

class Area : public DIZOverlay {
public:
    explicit Area(DIZMapRect r) : r_(r) {}
    DIZMapRect boundingMapRect() const override { return r_; }

private:
    DIZMapRect r_;
};

TEST_F(MapPlacementTest, OverlaysAreDrawnInListOrderAndOnlyWhenVisible) {
    delegate->viewForOverlay = [](const std::shared_ptr<DIZOverlay>& o) { return std::make_shared<DIZOverlayView>(o); };
    const DIZMapRect v = map->visibleMapRect();
    auto a = std::make_shared<Area>(DIZMapRect{{v.origin.x + 10, v.origin.y + 10}, {100, 100}});
    auto b = std::make_shared<Area>(DIZMapRect{{v.origin.x + 50, v.origin.y + 50}, {100, 100}});
    auto c = std::make_shared<Area>(DIZMapRect{{v.origin.x + 90, v.origin.y + 90}, {100, 100}});
    auto away = std::make_shared<Area>(DIZMapRect{{v.origin.x - 1e6, v.origin.y}, {100, 100}});
    map->addOverlays({a, b, away});
    EXPECT_EQ(map->viewForOverlay(away), nullptr);
    map->insertOverlay(c, 10);   // beyond the end: appended
    map->exchangeOverlay(0, 4);  // an index equal to the count: nothing
    map->insertOverlayBelow(nullptr, a);
    map->insertOverlayAbove(c, std::make_shared<Area>(v));  // not in the list: nothing
    EXPECT_EQ(map->overlays(), (std::vector<std::shared_ptr<DIZOverlay>>{a, b, away, c}));
    map->exchangeOverlay(0, 1);
    const auto& drawn = map->mapImageView()->subviews();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0], map->viewForOverlay(b));
    EXPECT_EQ(drawn[1], map->viewForOverlay(a));
    EXPECT_EQ(drawn[2], map->viewForOverlay(c));
    EXPECT_EQ(map->viewForOverlay(a)->delegate()->zoomLevel, 14);
    EXPECT_NE(map->viewForOverlay(a)->needsDisplayRect(), std::nullopt);
    map->removeOverlay(a);
    EXPECT_EQ(map->viewForOverlay(a), nullptr);
    EXPECT_EQ(map->mapImageView()->subviews().size(), 2u);
}

}  // namespace
}  // namespace mapsdk::testing
