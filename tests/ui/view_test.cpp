/*
 * Exercises the view tree: order and re-parenting of subviews, geometry, hit testing, the layout
 * and display passes, and the way touches reach gesture recognisers and scroll views. Tests build
 * small trees, some standing alone and some under the fixture's window_, then change them or send
 * touches through the window or driver_. Layout and drawing are deferred, so a test that depends
 * on them drains the main loop or calls the IfNeeded methods first. Callbacks write into logs and
 * counters that the test compares afterwards.
 */
#include "platform/ui/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/ui_passes.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using ViewTest = UITest;

// Makes a view that can be recognised by its tag. Views are held by shared_ptr throughout, since
// superview(), viewWithTag() and hitTest() results are compared with such pointers.
std::shared_ptr<View> tagged(int tag, Rect frame = {0, 0, 10, 10}) {
    auto v = std::make_shared<View>(frame);
    v->setTag(tag);
    return v;
}

// Lists the direct subviews' tags from back to front, so one vector comparison checks the whole
// order.
std::vector<int> tags(const View& v) {
    std::vector<int> out;
    for (auto& s : v.subviews()) out.push_back(s->tag());
    return out;
}

// Index 0 is the back and the last index is the front. From {3, 4, 1, 2}, bringing 3 to the front
// gives {4, 1, 2, 3}, and sending 2 to the back then gives {2, 4, 1, 3}.
TEST_F(ViewTest, SubviewOrderOperations) {
    auto root = tagged(0);
    auto a = tagged(1), b = tagged(2), c = tagged(3), d = tagged(4);
    root->addSubview(a);
    root->addSubview(b);
    root->insertSubview(c, 0);
    EXPECT_EQ(tags(*root), (std::vector<int>{3, 1, 2}));
    // Above means directly in front of the named sibling, not in front of all of them, so 4 lands
    // between 3 and 1.
    root->insertSubviewAbove(d, c);
    EXPECT_EQ(tags(*root), (std::vector<int>{3, 4, 1, 2}));
    root->bringSubviewToFront(c);
    root->sendSubviewToBack(b);
    EXPECT_EQ(tags(*root), (std::vector<int>{2, 4, 1, 3}));
    // The view is taken out before it is placed again, so it appears once in the result and the
    // other three keep their order.
    root->insertSubviewBelow(a, b);  // moving within the same parent
    EXPECT_EQ(tags(*root), (std::vector<int>{1, 2, 4, 3}));

    auto other = tagged(9);
    other->addSubview(a);  // moves, never shared by two parents
    EXPECT_EQ(tags(*root), (std::vector<int>{2, 4, 3}));
    EXPECT_EQ(a->superview(), other);
    a->removeFromSuperview();
    EXPECT_EQ(a->superview(), nullptr);
    EXPECT_TRUE(other->subviews().empty());

    // A view cannot become its own ancestor.
    b->addSubview(root);
    // b is still a child of root here, so accepting the call would close a loop in the tree. Root
    // has to stay without a parent and b without children.
    EXPECT_EQ(root->superview(), nullptr);
    EXPECT_TRUE(b->subviews().empty());
}

// Tag 7 is used twice on purpose: one view sits deep under the first subview, the other is itself
// the second subview. Which one comes back shows whether the search goes depth first or level by
// level.
TEST_F(ViewTest, ViewWithTagSearchesDepthFirstFromItself) {
    auto root = tagged(5);
    auto first = tagged(1), deep = tagged(7), second = tagged(7);
    first->addSubview(deep);
    root->addSubview(first);
    root->addSubview(second);
    second->setHidden(true);
    EXPECT_EQ(root->viewWithTag(5), root);
    EXPECT_EQ(root->viewWithTag(7), deep);  // the first subview's tree comes before the second subview
    deep->removeFromSuperview();
    EXPECT_EQ(root->viewWithTag(7), second);  // hidden views are found too
    // A tag nobody carries gives null, so callers have to check the result.
    EXPECT_EQ(root->viewWithTag(42), nullptr);
}

// The frame is derived from centre, bounds and transform, and the transform acts around the
// centre. The centre starts at (10 + 50, 20 + 25). A quarter turn swaps the sides to 50 x 100
// around (60, 45), so the origin is (35, -5); doubling gives 200 x 100 and the origin (-40, -5).
TEST_F(ViewTest, FrameFollowsCenterBoundsAndTransform) {
    auto v = std::make_shared<View>(Rect{10, 20, 100, 50});
    EXPECT_EQ(v->center(), (Point{60, 45}));
    EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));
    v->setTransform(AffineTransform::rotation(M_PI / 2));
    EXPECT_EQ(v->frame(), Rect(35, -5, 50, 100));
    v->setTransform(AffineTransform::scale(2, 2));
    EXPECT_EQ(v->frame(), Rect(-40, -5, 200, 100));
    v->setTransform(AffineTransform::identity());
    // Moving the centre leaves the size alone, so the origin is minus half of 100 x 50.
    v->setCenter({0, 0});
    EXPECT_EQ(v->frame(), Rect(-50, -25, 100, 50));
}

TEST_F(ViewTest, ConvertsPointsThroughOffsetsBoundsAndTransforms) {
    auto parent = std::make_shared<View>(Rect{0, 20, 320, 460});
    window_->addSubview(parent);
    auto scrolled = std::make_shared<View>(Rect{10, 10, 100, 100});
    scrolled->setBounds({0, 30, 100, 100});  // content moved up by 30
    parent->addSubview(scrolled);
    auto child = std::make_shared<View>(Rect{5, 40, 20, 20});
    scrolled->addSubview(child);
    // A null view stands for window coordinates. The child's origin (5, 40) loses the bounds
    // origin (0, 30), giving (5, 10); adding the frame origins (10, 10) and (0, 20) gives (15,
    // 40). The next check runs the same path backwards.
    EXPECT_EQ(child->convertPointToView({0, 0}, nullptr), (Point{15, 40}));
    EXPECT_EQ(child->convertPointFromView({15, 40}, nullptr), (Point{0, 0}));
    // Stopping at the parent leaves out its own offset of 20, hence y is 20 rather than 40.
    EXPECT_EQ(child->convertRectToView({0, 0, 20, 20}, parent.get()), Rect(15, 20, 20, 20));

    auto scaled = std::make_shared<View>(Rect{100, 100, 10, 10});
    scaled->setTransform(AffineTransform::scale(2, 2));
    window_->addSubview(scaled);
    // The centre is (105, 105) and the doubled view covers 95 to 115 on both axes, so its local
    // corner (10, 10) lands on 115 and the window point 95 maps back to local 0.
    EXPECT_EQ(scaled->convertPointToView({10, 10}, nullptr), (Point{115, 115}));
    EXPECT_EQ(scaled->convertPointFromView({95, 95}, nullptr), (Point{0, 0}));
}

// One hit-testing row: setup alters the target after it has joined its container, then at is
// tested in the container's coordinates.
struct HitCase {
    const char* name;
    std::function<void(View& target)> setup;
    Point at;
    bool hitsTarget;
};

// The target covers 50 to 100 on both axes, with its centre at 75. Tripled it covers 0 to 150, so
// 140 hits; halved it covers 62.5 to 87.5, so 52 misses. The alpha limit lies at 0.01, which
// itself still counts as visible.
TEST_F(ViewTest, HitTestingHonoursVisibilityInteractionAndTransforms) {
    const HitCase cases[] = {
        {"plain", [](View&) {}, {60, 60}, true},
        {"outside", [](View&) {}, {200, 200}, false},
        {"hidden", [](View& v) { v.setHidden(true); }, {60, 60}, false},
        {"nearly transparent", [](View& v) { v.setAlpha(0.009); }, {60, 60}, false},
        {"faint but visible", [](View& v) { v.setAlpha(0.01); }, {60, 60}, true},
        {"interaction off", [](View& v) { v.setUserInteractionEnabled(false); }, {60, 60}, false},
        {"scaled up reaches further", [](View& v) { v.setTransform(AffineTransform::scale(3, 3)); }, {140, 140}, true},
        {"scaled down misses", [](View& v) { v.setTransform(AffineTransform::scale(0.5, 0.5)); }, {52, 52}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both views are new for each row, so no setup carries over into the next.
        auto container = std::make_shared<View>(Rect{0, 0, 320, 480});
        auto target = std::make_shared<View>(Rect{50, 50, 50, 50});
        container->addSubview(target);
        c.setup(*target);
        auto hit = container->hitTest(c.at);
        // The container can be hit in the target's place, so a miss is judged by comparing with
        // the target and not by looking for null.
        EXPECT_EQ(hit == target, c.hitsTarget);
    }
}

// Point (30, 30) lies in both of the first two children, and the one added later wins. The third
// child covers 90 to 140 but the parent ends at 100: the part inside, such as 95, can be hit,
// while 120 falls through to the window.
TEST_F(ViewTest, HitTestPrefersTopmostAndIgnoresChildrenOutsideTheirParent) {
    auto parent = std::make_shared<View>(Rect{0, 0, 100, 100});
    window_->addSubview(parent);
    auto below = std::make_shared<View>(Rect{0, 0, 50, 50});
    auto above = std::make_shared<View>(Rect{25, 25, 50, 50});
    auto sticking = std::make_shared<View>(Rect{90, 90, 50, 50});
    parent->addSubview(below);
    parent->addSubview(above);
    parent->addSubview(sticking);
    EXPECT_EQ(window_->hitTest({30, 30}), above);
    EXPECT_EQ(window_->hitTest({10, 10}), below);
    EXPECT_EQ(window_->hitTest({95, 95}), sticking);
    EXPECT_EQ(window_->hitTest({120, 120}), window_);  // outside the parent: the child is not reached
}

// Logs its layout and draw calls under a name, so that the order across several views can be
// compared. The log is borrowed, not owned, and must outlive any pass that still reaches the view.
class RecordingView : public View {
public:
    using View::View;
    // No frame is passed on to View, so a test sets one before it expects drawing.
    explicit RecordingView(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    void layoutSubviews() override { log_->push_back("layout " + name_); }
    void drawRect(const Rect&) override {
        log_->push_back("draw " + name_);
        // One fill per draw leaves exactly one operation in the recorded drawing, which the test
        // counts.
        currentGraphicsContext()->fillRect({0, 0, 1, 1});
    }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

// The passes run after the task itself, layout for the whole tree before any drawing, and parents
// before their children in both.
TEST_F(ViewTest, LayoutThenDisplayPassRunAfterEachMainLoopTask) {
    std::vector<std::string> log;
    auto a = std::make_shared<RecordingView>(&log, "a");
    auto b = std::make_shared<RecordingView>(&log, "b");
    a->setFrame({0, 0, 100, 100});
    b->setFrame({0, 0, 10, 10});
    window_->addSubview(a);
    a->addSubview(b);
    EXPECT_TRUE(log.empty()) << "nothing is laid out eagerly";

    RunLoop::main().perform([&] { log.push_back("task"); });
    drain();
    EXPECT_EQ(log, (std::vector<std::string>{"task", "layout a", "layout b", "draw a", "draw b"}));
    EXPECT_EQ(a->lastDrawing().operations().size(), 1u);

    log.clear();
    RunLoop::main().perform([&] {
        // Marks are kept per view and per pass: b asked for drawing and a for layout, so a is not
        // redrawn and b is not laid out again. Together with the first pass that makes two
        // displays of b.
        b->setNeedsDisplay();
        a->setNeedsLayout();
        a->setNeedsLayout();  // marks coalesce
    });
    drain();
    EXPECT_EQ(log, (std::vector<std::string>{"layout a", "draw b"}));
    EXPECT_EQ(b->displayCount(), 2);

    // Hidden views are not drawn until shown.
    log.clear();
    b->setHidden(true);
    b->setNeedsDisplay();
    // Runs the display pass directly, without the main loop, so the empty log is due to the hidden
    // state and not to a pass that has not come yet.
    window_->displayIfNeeded();
    EXPECT_TRUE(log.empty());
    b->setHidden(false);
    b->setNeedsLayout();
    // Layout is brought forward by hand here, before the display, to keep the same order as in the
    // loop.
    b->layoutIfNeeded();
    window_->displayIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"layout b", "draw b"}));
}

// A recogniser that fires takes the touch away from its view: the view has already been told
// "began" and then gets "cancelled" in place of "ended". If no recogniser fires, the view gets the
// normal ending.
TEST_F(ViewTest, TapAndLongPressRecognisersFireAndCancelTheView) {
    // Overrides the touch methods to record which of them arrive, and in which order.
    struct TouchLog : View {
        using View::View;
        std::vector<std::string> events;
        void touchesBegan(const std::vector<Touch>&) override { events.push_back("began"); }
        void touchesEnded(const std::vector<Touch>&) override { events.push_back("ended"); }
        void touchesCancelled(const std::vector<Touch>&) override { events.push_back("cancelled"); }
    };
    auto v = std::make_shared<TouchLog>(Rect{0, 0, 100, 100});
    window_->addSubview(v);
    auto tap = std::make_shared<TapGestureRecognizer>();
    auto press = std::make_shared<LongPressGestureRecognizer>();
    std::vector<std::string> fired;
    tap->addTarget([&](GestureRecognizer& g) {
        fired.push_back("tap");
        EXPECT_EQ(g.locationInView(v.get()), (Point{10, 10}));
    });
    // A long press calls its target more than once, so the state decides what is logged; whatever
    // is not Began is written as the end.
    press->addTarget([&](GestureRecognizer& g) {
        fired.push_back(g.state() == GestureRecognizer::State::Began ? "press began" : "press ended");
    });
    v->addGestureRecognizer(tap);
    v->addGestureRecognizer(press);

    window_->beginTouch({10, 10});
    window_->endTouch({10, 10});
    EXPECT_EQ(fired, (std::vector<std::string>{"tap"}));
    EXPECT_EQ(v->events, (std::vector<std::string>{"began", "cancelled"}));

    fired.clear();
    v->events.clear();
    window_->beginTouch({10, 10});
    // Holding times add up within one touch: 0.4 s does not fire, and 0.2 s more, 0.6 in all,
    // does. The later lift gives the end of the press and no tap.
    window_->holdTouch(0.4);
    EXPECT_TRUE(fired.empty()) << "not held long enough yet";
    window_->holdTouch(0.2);
    window_->endTouch({10, 10});
    EXPECT_EQ(fired, (std::vector<std::string>{"press began", "press ended"}));
    EXPECT_EQ(v->events, (std::vector<std::string>{"began", "cancelled"}));

    // A finger that wanders is no tap.
    fired.clear();
    v->events.clear();
    window_->beginTouch({10, 10});
    // A move of 30 points rules out the tap, and lifting at once rules out the press.
    window_->moveTouch({40, 10});
    window_->endTouch({40, 10});
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(v->events, (std::vector<std::string>{"began", "ended"}));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// gtest runs suites whose names end in DeathTest before the others, while few threads are likely
// to exist.
TEST(ViewThreadingDeathTest, ChangingTheTreeOffTheMainThreadStops) {
#ifdef NDEBUG
    GTEST_SKIP() << "the main-thread check is a debug build's";
#endif
    // This style starts the test program afresh for the child process instead of carrying on from
    // a fork, which matters because the statement itself starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, so stopping there does not end this run. The check
    // passes if the child dies and its error output matches the text given last.
    EXPECT_DEATH(
        {
            std::thread t([] {
                auto v = std::make_shared<View>();
                v->setFrame({0, 0, 1, 1});
            });
            t.join();
        },
        "off the main thread");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Two taps count as one double tap if they are close in both time and place. The photo covers 200
// x 200 and the one-tap recogniser sits on the window behind it, so a tap the photo's recogniser
// does not use is still counted in singles.
TEST_F(ViewTest, DoubleTapsNeedTwoQuickTapsInOnePlace) {
    auto photo = std::make_shared<View>(Rect{0, 0, 200, 200});
    window_->addSubview(photo);
    auto twice = std::make_shared<TapGestureRecognizer>();
    twice->setNumberOfTapsRequired(2);
    int doubles = 0;
    twice->addTarget([&](GestureRecognizer&) { ++doubles; });
    photo->addGestureRecognizer(twice);

    auto once = std::make_shared<TapGestureRecognizer>();
    int singles = 0;
    once->addTarget([&](GestureRecognizer&) { ++singles; });
    window_->addGestureRecognizer(once);

    driver_.tapAt({50, 50});
    driver_.tapAt({52, 50});
    EXPECT_EQ(doubles, 1);
    EXPECT_EQ(singles, 1) << "the first tap went on to the window's one-tap recogniser";
    // This point is below the photo, so both taps reach the window's recogniser alone: 1 + 2 = 3.
    driver_.tapAt({10, 300});
    driver_.tapAt({10, 300});
    EXPECT_EQ(singles, 3) << "a one-tap recogniser takes every tap of a quick series";

    driver_.tapAt({50, 50});
    // The clock is the fixture's manual one, so the pause costs no real time. The tap after it
    // starts a new series, and the one at (150, 150) is 100 points away on both axes and cannot
    // complete that series.
    clock_.advance(fromSeconds(0.5));  // too slow for a series
    driver_.tapAt({50, 50});
    driver_.tapAt({150, 150});  // too far away
    EXPECT_EQ(doubles, 1);
}

// A drag goes to the innermost scroll view that moves along it: a sideways
// pager inside a list takes sideways drags, the list takes up and down ones,
// and a scroll view that moves neither way still takes a drag over it.
TEST_F(ViewTest, DragsGoToTheScrollViewThatMovesAlongThem) {
    // The list can move 1000 - 400 = 600 points up and down and not at all sideways. The pager is
    // as high as its content and three pages of 320 wide, so it moves sideways alone.
    auto list = std::make_shared<ScrollView>(Rect{0, 0, 320, 400});
    list->setContentSize({320, 1000});
    auto pager = std::make_shared<ScrollView>(Rect{0, 0, 320, 600});
    pager->setContentSize({960, 600});
    pager->setPagingEnabled(true);
    list->addSubview(pager);
    window_->addSubview(list);
    // A finger from the middle of the screen, past the tap slop in two steps.
    auto drag = [&](Point by, bool release = true) {
        window_->beginTouch({160, 200});
        window_->moveTouch({160 + by.x / 2, 200 + by.y / 2});
        window_->moveTouch({160 + by.x, 200 + by.y});
        // Leaving the finger down keeps the drag in progress, so that a test can ask which view
        // holds it; the caller then has to end the touch itself.
        if (release) window_->endTouch({160 + by.x, 200 + by.y}, {0, 0});
        drain();
    };

    drag({0, -150});
    EXPECT_EQ(list->contentOffset(), (Point{0, 150})) << "up over the pager scrolls the list";
    EXPECT_EQ(pager->contentOffset(), (Point{0, 0}));
    drag({-320, 0});
    EXPECT_EQ(pager->contentOffset(), (Point{320, 0})) << "sideways turns the pager's page";
    EXPECT_EQ(list->contentOffset(), (Point{0, 150}));

    // Neither moves sideways: the innermost still takes the drag (and bounces back).
    pager->setContentSize({320, 600});
    // Put back to the start because the content is now no wider than the pager, and the earlier
    // page offset of 320 would lie outside it.
    pager->setContentOffset({0, 0});
    drag({-100, 0}, false);
    EXPECT_TRUE(pager->isDragging());
    EXPECT_FALSE(list->isDragging());
    // Ends the touch left open above, at 160 - 100 = 60.
    window_->endTouch({60, 200}, {0, 0});
}

}  // namespace
}  // namespace platform
