/*
 * Checks when the analytics controller keeps or renews a session, how page views end, and which
 * settings lead to a send or a timer. Most tests set the options on the facade, start it with a
 * key, then move a manual clock and send the application to the background and back. The options
 * come before the start because the start acts on them. Results are read from the controller, the
 * manager or the stored log. The last test does without the manual clock, as it waits for a real
 * upload to the collector.
 */
#include <gtest/gtest.h>

#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"
#include "tests/analytics/analytics_fixture.h"

namespace analyticstest {
namespace {

using platform::Value;

class ControllerTest : public AnalyticsTest {
protected:
    std::shared_ptr<VururMobStatController> controller() { return VururMobStatController::sharedController(); }
    void seconds(double s) { clock_.advance(platform::fromSeconds(s)); }
    // Leaving the foreground stores the session through the manager, so the wait is needed before
    // the stored log can be read.
    void background() {
        platform::Application::shared().enterBackground();
        manager().waitUntilIdle();
    }
    void foreground() { platform::Application::shared().enterForeground(); }

    // The clock is declared before the scope that installs it, so it is destroyed after it and is
    // never in use once gone.
    platform::ManualClock clock_;
    platform::ScopedClock scopedClock_{clock_};
};

TEST_F(ControllerTest, AnEmptyKeyIsRefusedAndALaterStartDoesNothing) {
    EXPECT_THROW(stat_->startWithAppId(""), VururMobStatInvalidAppKey);
    // The refused start still marks the controller as started. The empty key therefore stays, and
    // logging an event throws for the same reason.
    EXPECT_TRUE(controller()->started());
    stat_->startWithAppId("7c3e9a0b5d");  // already started: ignored
    EXPECT_TRUE(controller()->appId().empty());
    EXPECT_THROW(stat_->logEvent("tap", ""), VururMobStatInvalidAppKey);
}

TEST_F(ControllerTest, ShortStaysInTheBackgroundKeepTheSession) {
    stat_->setLogStrategy(-1);  // no upload in this test
    stat_->startWithAppId("7c3e9a0b5d");
    std::string first = controller()->session()->Id();
    background();
    seconds(29);
    foreground();
    EXPECT_EQ(controller()->session()->Id(), first);
    background();
    EXPECT_EQ(storedLog()["pr"].size(), 1u);  // the same record, replaced
    // 29 s kept the session and 30 s ends it, so a stay of exactly 30 s already counts as too
    // long.
    seconds(30);
    foreground();
    EXPECT_NE(controller()->session()->Id(), first);
    EXPECT_EQ(manager().logSentIndexPerSession(), 0);
}

TEST_F(ControllerTest, PageViewsEndOnlyByTheirName) {
    stat_->setLogStrategy(-1);
    stat_->startWithAppId("7c3e9a0b5d");
    stat_->pageviewStartWithName("home");
    seconds(2.5);
    stat_->pageviewEndWithName("shop");  // another page: still open
    ASSERT_TRUE(controller()->currentPageView());
    stat_->pageviewEndWithName("home");
    EXPECT_FALSE(controller()->currentPageView());
    manager().waitUntilIdle();
    Value pr = storedLog()["pr"];
    ASSERT_EQ(pr.size(), 1u);
    // The duration is in milliseconds, 2.5 s making 2500, and the end of "shop" has not cut it
    // short.
    EXPECT_EQ(pr[0]["p"], Value::array({Value::dictionary({{"d", int64_t{2500}}, {"n", "home"}})}));

    // A page open when the application leaves ends with the session, which is then stored.
    stat_->pageviewStartWithName("list");
    seconds(1);
    background();
    EXPECT_EQ(storedLog()["pr"][0]["p"].size(), 2u);
}

TEST_F(ControllerTest, StrategiesDecideTheFirstSendAndTheTimer) {
    // Only strategy 2 sets a timer, with the interval in hours held between 1 and 24: 48 becomes
    // 24 × 3600 = 86400 s, and 0 becomes 3600 s.
    struct Case {
        int strategy, interval;
        double lastSend;  // -1: never
        bool sendsAtStart;
        double timerSeconds;  // 0: no timer
    } cases[] = {
        {0, 1, -1, true, 0},    {1, 1, -1, true, 0},  {2, 48, -1, true, 86400},
        {2, 0, -1, true, 3600}, {3, 1, -1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strategy);
        restartController();
        stat_->setLogStrategy(c.strategy);
        stat_->setLogSendInterval(c.interval);
        double before = manager().lastSendTimestamp();
        stat_->startWithAppId("7c3e9a0b5d");
        manager().waitUntilIdle();
        // A changed time of the last send is the sign that the start sent something.
        EXPECT_EQ(manager().lastSendTimestamp() != before, c.sendsAtStart);
        auto timer = controller()->timerSendStats();
        EXPECT_EQ(timer != nullptr, c.timerSeconds > 0);
        if (timer) {
            EXPECT_EQ(timer->interval(), platform::fromSeconds(c.timerSeconds));
        }
        // Clears the time of the last send, or the case with strategy 1 would find a send from a
        // moment ago and skip its own.
        platform::UserDefaults::standard().removeObjectForKey(kStatLogLastTSKey);
    }
    // Strategy 1 skips a start less than a day after the last send.
    restartController();
    stat_->setLogStrategy(1);
    // 3600000 ms is one hour ago, well within the day.
    manager().setLastSendTimestamp(statNowMilliseconds() - 3600000);
    double last = manager().lastSendTimestamp();
    stat_->startWithAppId("7c3e9a0b5d");
    manager().waitUntilIdle();
    EXPECT_EQ(manager().lastSendTimestamp(), last);
}

TEST_F(AnalyticsTest, SuccessfulUploadsCountOnTheMainThread) {
    stat_->startWithAppId("7c3e9a0b5d");  // strategy 0: sends at start
    ASSERT_TRUE(collector_->waitForUploads(1));
    manager().waitUntilIdle();
    auto controller = VururMobStatController::sharedController();
    // The session's count is raised on the main thread, so waiting for the manager is not enough:
    // the run loop has to turn here, for at most 5 s.
    platform::runUntil([&] { return controller->session()->logSentCount() == 1; }, platform::fromSeconds(5));
    EXPECT_EQ(controller->session()->logSentCount(), 1);
    EXPECT_EQ(manager().logSentIndexPerSession(), 1);
}

}  // namespace
}  // namespace analyticstest
