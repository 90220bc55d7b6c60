// Touches on the map canvas sorted into taps, presses and long presses.

#include <gtest/gtest.h>

#include "map/sdk/tap_detecting_view.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"

namespace mapsdk::testing {
namespace {

using platform::Point;

// Drives a view with made-up touches on a hand-moved clock and checks which delegate calls come
// out, in what order and where. The recorder turns each callback into a short word and a point;
// the fixture builds the view, hooks the recorder to it and offers shortcuts for touches and for
// letting time pass. Gestures that depend on a delay show up only once the main run loop has been
// run, so a test places its checks before and after such a wait.
class Recorder : public TapDetectingViewDelegate {
public:
    void gotSingleTapAtPoint(TapDetectingView&, Point p) override { add("single", p); }
    void gotDoubleTapAtPoint(TapDetectingView&, Point p) override { add("double", p); }
    void gotTwoFingerTapAtPoint(TapDetectingView&, Point p) override { add("two", p); }
    void gotNormalPress(TapDetectingView&, Point p) override { add("press", p); }
    void gotLongPress(TapDetectingView&, Point p) override { add("long", p); }
    void beginTouchPoint(TapDetectingView&, Point p) override { add("begin", p); }
    void moveTouchPoint(TapDetectingView&, Point p) override { add("move", p); }
    void endTouchPoint(TapDetectingView&, Point p) override { add("end", p); }

    // Both lists grow together, so points.back() belongs to events.back(). Tests that clear only
    // the events can still rely on that last pair, but no longer on equal indexes.
    void add(const std::string& what, Point p) {
        events.push_back(what);
        points.push_back(p);
    }
    std::vector<std::string> events;
    std::vector<Point> points;
};

class TapDetectingViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_shared<TapDetectingView>(platform::Rect{0, 0, 320, 480});
        view->setDelegate(recorder);
    }
    static platform::Touch At(double x, double y, int tapCount = 1) {
        platform::Touch t;
        t.windowLocation = {x, y};
        t.tapCount = tapCount;
        return t;
    }
    // Lets manual time pass on the main loop, firing what becomes due.
    void pass(double seconds) { platform::RunLoop::main().runFor(platform::fromSeconds(seconds)); }
    void tap(double x, double y, int count) {
        view->touchesBegan({At(x, y, count)});
        view->touchesEnded({At(x, y, count)});
    }

    // The clock must be declared before the scope that refers to it: members are destroyed in
    // reverse, so the scope ends while the clock still exists. Both are in place before SetUp
    // creates the view.
    platform::ManualClock clock;
    platform::ScopedClock scoped{clock};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<TapDetectingView> view;
};

TEST_F(TapDetectingViewTest, ASingleTapIsReportedAfterItsDelay) {
    tap(10, 20, 1);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"begin", "end"}));
    // Brackets the delay from both sides: nothing after 0.3 s, the tap by 0.4 s in total.
    pass(0.3);
    EXPECT_EQ(recorder->events.size(), 2u);
    pass(0.1);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"begin", "end", "single"}));
    EXPECT_EQ(recorder->points.back(), (Point{10, 20}));
}

TEST_F(TapDetectingViewTest, ASecondTapMakesADoubleTapAndNoSingleOne) {
    tap(10, 20, 1);
    pass(0.2);
    // The second tap comes 0.2 s after the first, while the single tap is still pending. The full
    // second that follows would expose a single tap that was only postponed.
    tap(12, 22, 2);
    pass(1);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"begin", "end", "begin", "end", "double"}));
}

TEST_F(TapDetectingViewTest, LongPressFiresWhileDownAndNoPressFollows) {
    view->touchesBegan({At(5, 5, 3)});
    pass(1.0);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"begin", "long"}));
    view->touchesEnded({At(5, 5, 3)});
    EXPECT_EQ(recorder->events.back(), "end");
    // A triple tap without a long press is a normal press.
    recorder->events.clear();
    tap(5, 5, 3);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"begin", "end", "press"}));
}

TEST_F(TapDetectingViewTest, TwoFingersTapAtTheirMidpointThreeNever) {
    view->touchesBegan({At(0, 0), At(10, 20)});
    view->touchesEnded({At(0, 0), At(10, 20)});
    // Two fingers landing together give no "begin", and "two" comes without any wait. The point is
    // the mean of both: (0+10)/2 = 5 and (0+20)/2 = 10.
    ASSERT_EQ(recorder->events, (std::vector<std::string>{"end", "two"}));
    EXPECT_EQ(recorder->points.back(), (Point{5, 10}));

    // One after the other: the midpoint of the two lift positions.
    recorder->events.clear();
    view->touchesBegan({At(0, 0), At(10, 20)});
    view->touchesEnded({At(2, 2)});
    view->touchesEnded({At(12, 22)});
    EXPECT_EQ(recorder->events.back(), "two");
    EXPECT_EQ(recorder->points.back(), (Point{7, 12}));

    recorder->events.clear();
    view->touchesBegan({At(0, 0), At(10, 20), At(30, 30)});
    view->touchesEnded({At(0, 0), At(10, 20), At(30, 30)});
    // The wait gives a delayed tap time to appear, so the lone "end" shows that none was scheduled
    // either.
    pass(1);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"end"}));
}

TEST_F(TapDetectingViewTest, ADragCancelsTheLongPress) {
    view->touchesBegan({At(5, 5)});
    view->touchesMoved({At(6, 9)});
    EXPECT_EQ(recorder->points.back(), (Point{6, 9}));
    view->touchesCancelled({At(6, 9)});
    view->notifyDrag();
    EXPECT_FALSE(view->hasLongPressTimer());
    // Two seconds is longer than both the single-tap and the long-press delay, so neither may
    // still be waiting after the cancelled touch.
    pass(2);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"begin", "move"}));
    // The flags are reset: a later two-finger tap still counts.
    view->touchesBegan({At(0, 0), At(4, 4)});
    view->touchesEnded({At(0, 0), At(4, 4)});
    EXPECT_EQ(recorder->events.back(), "two");
}

}  // namespace
}  // namespace mapsdk::testing
