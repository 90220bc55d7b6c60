// The busy indicator and the toast.

#include "platform/foundation/notification_center.h"
#include "tests/shell/shell_fixture.h"

namespace shelltest {
namespace {

// Each test gets its own 320 by 480 key window. No test hands a window to the indicator or the
// toast, so they have to turn up in this one, and the frames expected below follow from its size.
class WidgetsTest : public ShellTest {
protected:
    WidgetsTest() {
        window_ = std::make_shared<platform::Window>(platform::Rect{0, 0, 320, 480});
        window_->makeKeyAndVisible();
    }
    std::shared_ptr<platform::Window> window_;
};

TEST_F(WidgetsTest, IndicatorShowsCentredAndGoesAwayWithHide) {
    auto indicator = BPActivityIndicator::currentIndicator();
    // Centred means (320 - 120) / 2 = 100 across and (480 - 120) / 2 = 180 down. The frame is in
    // place as soon as the indicator exists; alpha 0 holds until it is displayed.
    EXPECT_EQ(indicator->frame(), (platform::Rect{100, 180, 120, 120}));
    EXPECT_EQ(indicator->alpha(), 0);
    indicator->displayActivity(std::nullopt);
    // displayActivity only queues the showing, so window and alpha can be checked once the run
    // loop has worked off its queue.
    drain();
    EXPECT_EQ(indicator->window(), window_);
    EXPECT_EQ(indicator->alpha(), 1);
    EXPECT_FALSE(indicator->isUserInteractionEnabled());
    indicator->hide();
    // hide() takes effect without a drain: the view leaves the window and the shared instance is
    // given up. The local pointer keeps the old object alive, so the comparison with the next one
    // cannot be fooled by a reused address.
    EXPECT_EQ(indicator->superview(), nullptr);
    EXPECT_FALSE(BPActivityIndicator::exists());
    // The next request gets a fresh one.
    auto next = BPActivityIndicator::currentIndicator();
    EXPECT_NE(next, indicator);
    next->displayActivity("loading");
    drain();
    ASSERT_TRUE(next->subMessageLabel());
    EXPECT_EQ(next->subMessageLabel()->text(), "loading");
    next->hide();
    EXPECT_TRUE(window_->subviews().empty());
}

TEST_F(WidgetsTest, HideBeforeTheShowingRunsLeavesNothing) {
    auto indicator = BPActivityIndicator::currentIndicator();
    indicator->displayActivity(std::nullopt);
    indicator->hide();
    drain();
    EXPECT_EQ(indicator->superview(), nullptr);
    EXPECT_TRUE(window_->subviews().empty());

    // A hide between two wishes voids only the first.
    auto second = BPActivityIndicator::currentIndicator();
    second->displayActivity(std::nullopt);
    second->hide();
    auto third = BPActivityIndicator::currentIndicator();
    third->displayActivity(std::nullopt);
    // Both showings are still queued at this point. The cancellation has to belong to one
    // indicator: a flag shared by all would either lose the third or bring back the second.
    drain();
    EXPECT_EQ(second->superview(), nullptr);
    EXPECT_EQ(third->window(), window_);
    third->hide();
    EXPECT_TRUE(window_->subviews().empty());
}

TEST_F(WidgetsTest, CompletionMarkHidesItselfAfterADelay) {
    auto indicator = BPActivityIndicator::currentIndicator();
    indicator->displayCompleted("done");
    // No drain comes first here: unlike displayActivity, displayCompleted puts the view into the
    // window before it returns.
    EXPECT_EQ(indicator->centerMessageLabel()->text(), "✓");
    EXPECT_EQ(indicator->window(), window_);
    platform::RunLoop::main().runFor(platform::fromSeconds(0.5));
    EXPECT_EQ(indicator->window(), window_);
    // Still there after 0.5 s and gone after 0.7 s, so the delay has to lie between the two.
    platform::RunLoop::main().runFor(platform::fromSeconds(0.2));
    EXPECT_EQ(indicator->superview(), nullptr);
}

TEST_F(WidgetsTest, ToastStaysThenFadesWithinSevenSteps) {
    size_t observersBefore = platform::NotificationCenter::defaultCenter().observerCount();
    auto toast = PGToast::makeToast("已回复");
    toast->show();
    auto label = toast->pgLabel();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->superview(), window_);
    // Half of the width, 320 / 2 = 160, and three quarters of the height, 480 * 3 / 4 = 360.
    EXPECT_EQ(label->center(), (platform::Point{160, 360}));
    EXPECT_EQ(label->numberOfLines(), 2);
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), observersBefore + 1);

    platform::RunLoop::main().runFor(platform::fromSeconds(1.49));
    EXPECT_EQ(label->alpha(), 1);
    // The stay ends at 1.49 + 0.01 = 1.5 s, a sixtieth of a second lets the fade begin, and the
    // extra millisecond keeps the check off the edge of a timer tick. The next 8/60 s end at about
    // 1.65 s, when the fade must be over.
    platform::RunLoop::main().runFor(platform::fromSeconds(0.01 + 1.0 / 60 + 0.001));
    EXPECT_NEAR(label->alpha(), 0.1, 1e-9);
    platform::RunLoop::main().runFor(platform::fromSeconds(8.0 / 60));
    EXPECT_EQ(label->alpha(), 0);
    EXPECT_TRUE(toast->isFinished());
    // Faded: invisible but still in the window, and no longer listening.
    EXPECT_EQ(label->superview(), window_);
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), observersBefore);
}

TEST_F(WidgetsTest, TwoToastsFadeEachOnItsOwn) {
    auto first = PGToast::makeToast("one");
    first->show();
    platform::RunLoop::main().runFor(platform::fromSeconds(1.0));
    auto second = PGToast::makeToast("two");
    second->show();
    // The first fades completely while the second is still at full opacity.
    platform::RunLoop::main().runFor(platform::fromSeconds(0.7));
    // The first toast is now 1.7 s old, past its stay and fade; the second is 0.7 s old and well
    // inside its 1.5 s stay.
    EXPECT_TRUE(first->isFinished());
    EXPECT_EQ(first->pgLabel()->alpha(), 0);
    EXPECT_EQ(second->pgLabel()->alpha(), 1);
    platform::RunLoop::main().runFor(platform::fromSeconds(1.0));
    EXPECT_TRUE(second->isFinished());
    EXPECT_EQ(second->pgLabel()->alpha(), 0);
}

TEST_F(WidgetsTest, ToastLabelIsTheMeasuredTextPlusMargins) {
    std::string longText(200, 'x');
    auto toast = PGToast::makeToast(longText);
    toast->show();
    auto size = toast->pgLabel()->frame().size;
    // Font and limit must equal those the toast measures with. The margins add 20 in each
    // direction, so the label can grow to 200 by 80 at most.
    platform::Size text = platform::sizeWithFont(longText, platform::Font::systemFont(16), {180, 60});
    EXPECT_LE(text.width, 180);
    EXPECT_LE(text.height, 60);
    EXPECT_EQ(size.width, text.width + 20);
    EXPECT_EQ(size.height, text.height + 20);
    platform::RunLoop::main().runFor(platform::fromSeconds(2));
    EXPECT_TRUE(toast->isFinished());
}

}  // namespace
}  // namespace shelltest
