/*
 * Drives scroll views, a pinch recogniser and a toolbar through the shared UI fixture and checks
 * what they report back. The scroll tests give the view a delegate that names the view to zoom and
 * logs each callback it overrides, so one log shows both that a callback came and in what order.
 * Views go into the fixture's window before the driver acts on them, and time passes only as the
 * driver moves it on.
 */
#include <gtest/gtest.h>

#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/image_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/toolbar.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using ScrollZoomTest = UITest;

class Zoomer : public ScrollViewDelegate {
public:
    std::shared_ptr<View> target;
    // Callbacks in the order they arrive. Scales go through std::to_string, which writes six
    // decimals, so a scale of 2 reads "2.000000".
    std::vector<std::string> journal;
    std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) override { return target; }
    void scrollViewWillBeginZooming(ScrollView&, View*) override { journal.push_back("will zoom"); }
    void scrollViewDidZoom(ScrollView& s) override { journal.push_back("zoom " + std::to_string(s.zoomScale())); }
    void scrollViewDidEndZooming(ScrollView&, View*, double scale) override {
        journal.push_back("end zoom " + std::to_string(scale));
    }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { journal.push_back("end animation"); }
};

TEST_F(ScrollZoomTest, ZoomScalesTheZoomViewWithinLimits) {
    auto sv = std::make_shared<ScrollView>(Rect{0, 0, 320, 480});
    auto photo = std::make_shared<ImageView>(Rect{0, 0, 320, 240});
    sv->addSubview(photo);
    sv->setContentSize({320, 240});
    auto zoomer = std::make_shared<Zoomer>();
    zoomer->target = photo;
    sv->setDelegate(zoomer);
    sv->setMinimumZoomScale(1);
    sv->setMaximumZoomScale(3);
    window_->addSubview(sv);

    sv->pinchTo(2);
    // The whole journal is compared, so a second zoom callback or a changed order fails here.
    EXPECT_EQ(zoomer->journal, (std::vector<std::string>{"will zoom", "zoom 2.000000", "end zoom 2.000000"}));
    // The content size grows with the scale: 320x240 at 2 gives 640x480, and the photo's frame
    // matches it.
    EXPECT_EQ(sv->contentSize(), (Size{640, 480}));
    EXPECT_EQ(photo->frame(), Rect(0, 0, 640, 480));
    sv->setZoomScale(10);
    EXPECT_EQ(sv->zoomScale(), 3) << "clamped to the maximum";
    sv->setZoomScale(0.1);
    EXPECT_EQ(sv->zoomScale(), 1);

    // An animated offset reports the end of its animation on the clock.
    zoomer->journal.clear();
    // At scale 2 the content is 640 wide in a view of 320, which leaves room for the offset of 100
    // set next.
    sv->setZoomScale(2);
    sv->setContentOffset({100, 0}, true);
    // The offset reads as its final value at once; only the end callback waits for the clock.
    EXPECT_EQ(sv->contentOffset(), (Point{100, 0}));
    driver_.advance(0.3);
    EXPECT_EQ(zoomer->journal.back(), "end animation");
}

TEST_F(ScrollZoomTest, DriverPinchesRecognisersOrZoomingScrollViews) {
    auto map = std::make_shared<View>(Rect{0, 0, 320, 240});
    window_->addSubview(map);
    auto pinch = std::make_shared<PinchGestureRecognizer>();
    std::vector<std::string> seen;
    // The handler holds seen by reference and stores state and scale as text, since the recogniser
    // changes between calls.
    pinch->addTarget([&](GestureRecognizer& g) {
        seen.push_back(std::to_string(static_cast<int>(g.state())) + " " +
                       std::to_string(static_cast<PinchGestureRecognizer&>(g).scale()));
    });
    map->addGestureRecognizer(pinch);
    EXPECT_TRUE(driver_.pinch(map, 2));
    // One pinch makes three calls: the scale starts at 1, reaches the requested 2 and keeps it in
    // the last.
    EXPECT_EQ(seen, (std::vector<std::string>{"1 1.000000", "2 2.000000", "3 2.000000"}));

    auto sv = std::make_shared<ScrollView>(Rect{0, 240, 320, 240});
    auto photo = std::make_shared<ImageView>(Rect{0, 0, 320, 240});
    sv->addSubview(photo);
    auto zoomer = std::make_shared<Zoomer>();
    zoomer->target = photo;
    sv->setDelegate(zoomer);
    sv->setMaximumZoomScale(4);
    window_->addSubview(sv);
    EXPECT_TRUE(driver_.pinch(sv, 1.5));
    EXPECT_EQ(sv->zoomScale(), 1.5);
}

TEST_F(ScrollZoomTest, ToolbarPlacesItemsAndTriggersActions) {
    auto bar = std::make_shared<Toolbar>(Rect{0, 436, 320, 44});
    window_->addSubview(bar);
    int sends = 0;
    auto custom = std::make_shared<View>(Rect{0, 0, 100, 30});
    bar->setItems({BarButtonItem::withCustomView(custom),
                   BarButtonItem::withSystemItem(BarButtonItem::SystemItem::FlexibleSpace),
                   BarButtonItem::withTitle("发送", BarButtonItem::Style::Bordered, [&](BarButtonItem&) { ++sends; })});
    driver_.settle();
    EXPECT_EQ(custom->frame().origin.x, 10);
    // The flexible space counts as an item, so the button is at index 2.
    auto send = bar->viewForItem(bar->items()[2].get());
    ASSERT_TRUE(send);
    // 310 is the bar's width of 320 less 10, the same margin the custom view gets on the left.
    EXPECT_EQ(send->frame().maxX(), 310) << "the flexible space pushes the last item to the right edge";
    EXPECT_TRUE(driver_.tap(ViewQuery::byTitle("发送")));
    EXPECT_EQ(sends, 1);
}

}  // namespace
}  // namespace platform
