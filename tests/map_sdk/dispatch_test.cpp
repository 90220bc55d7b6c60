// Engine messages reach the main thread one per announcement, user-interface
// queue first; the UI handler's effects; the network activity indicator.

#include <mutex>
#include <thread>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/runtime/global_man.h"
#include "map/engine/search/search_man.h"
#include "map/sdk/search.h"
#include "platform/ui/application.h"
#include "tests/map_sdk/sdk_fixture.h"

namespace mapsdk::testing {
namespace {

using mapengine::GetEngineRoot;

// What reached the two handlers, in order (main thread only).
std::vector<std::pair<int, unsigned>> g_handled;
// The first number of each pair says which handler ran: 1 for the engine's, 2 for the user
// interface's.
int RecordEngine(void*, unsigned msg, int, int) {
    g_handled.emplace_back(1, msg);
    return 0;
}
int RecordUi(void*, unsigned msg, int, int) {
    g_handled.emplace_back(2, msg);
    return 0;
}

class DispatchTest : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        // The list is global and would otherwise still hold the previous test's messages.
        g_handled.clear();
        manager = std::make_shared<DIZMapManager>();
        // Comes after the manager is made, since the queue belongs to the engine root.
        ASSERT_EQ(GetEngineRoot()->m_msgQueue.SetMsgProc(&RecordEngine, &RecordUi), 1);
    }
    // Looks the root up on each call, so no reference is kept past a teardown; call it only while
    // the manager lives.
    mapengine::CMsgQueue& queue() { return GetEngineRoot()->m_msgQueue; }
};

TEST_F(DispatchTest, OneDispatchPerAnnouncementUserInterfaceQueueFirst) {
    // Posted from another thread before the main loop runs.
    std::thread poster([&] {
        // The first argument picks the queue. The engine's five messages go in before the two for
        // the user interface, so the expected order can only come from the dispatcher's
        // preference.
        for (unsigned i = 0; i < 5; ++i) queue().PostMessage(1, 100 + i, 0, 0);
        for (unsigned i = 0; i < 2; ++i) queue().PostMessage(2, 200 + i, 0, 0);
    });
    // Joining before the main loop runs means all seven messages are waiting at the first
    // dispatch, and the order does not depend on timing.
    poster.join();
    ASSERT_TRUE(runUntil([] { return g_handled.size() == 7; }));
    const std::vector<std::pair<int, unsigned>> expected = {{2, 200}, {2, 201}, {1, 100}, {1, 101},
                                                            {1, 102}, {1, 103}, {1, 104}};
    EXPECT_EQ(g_handled, expected);
}

TEST_F(DispatchTest, AnOverflowingRingLosesItsOldestAndNothingIsHandledTwice) {
    // 60 messages go in and 49 come out, so 60 - 49 = 11 are overwritten: 1000 to 1010 are gone
    // and 1011 is the first left. The surplus announcements find an empty queue and must not
    // handle anything again.
    for (unsigned i = 0; i < 60; ++i) queue().PostMessage(1, 1000 + i, 0, 0);
    drain();
    ASSERT_EQ(g_handled.size(), 49u);
    EXPECT_EQ(g_handled.front().second, 1011u) << "the first eleven are lost";
    EXPECT_EQ(g_handled.back().second, 1059u);
}

TEST_F(DispatchTest, QueuedAnnouncementsDoNothingAfterTheTeardown) {
    for (unsigned i = 0; i < 3; ++i) queue().PostMessage(2, 300 + i, 0, 0);
    // The announcements are already waiting on the main loop when the engine goes away. Draining
    // afterwards runs them with no queue behind them.
    manager.reset();
    drain();
    EXPECT_TRUE(g_handled.empty());
}

class UiMessageTest : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        // The engine has to be started before its messages are fed in by hand; the delegate then
        // records what the notifier delivers.
        makeStartedManager();
        DIZNotifier::setSearchDelegate(delegate);
    }
};

// Search result messages as the notifier receives them: (engine type, error kind) -> delivery.
TEST_F(UiMessageTest, SearchResultsMapOntoTheNotifier) {
    // Error kinds 11 to 14 all arrive as 100, while 2, 3, 101 and 102 pass through unchanged. So
    // {12, 13} is delivered as "poi" with error 100, and {21, 3} as "poi" with error 3. Kind 0
    // means success, but no record is stored here, hence 310.
    const struct {
        int wParam, lParam;
        const char* method;
        int searchType, errorCode;
    } cases[] = {
        {12, 13, "poi", 0, 100},
        {11, 11, "poi", 0, 100},
        {21, 3, "poi", 0, 3},
        {44, 2, "addr", 0, 2},
        {35, 14, "addr", 0, 100},
        {506, 101, "suggestion", 0, 101},
        {20, 102, "driving", 0, 102},
        {31, 2, "walking", 0, 2},
        {14, 12, "transit", 0, 100},
        {18, 2, "bus", 0, 2},
        // Answers whose record is gone: nothing to convert.
        {44, 0, "addr", 0, 310},
        {7, 0, "poi", 7, 310},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the count of one also shows that no message is delivered
        // twice.
        delegate->deliveries.clear();
        OnEngineUIMessage(nullptr, mapengine::EMSG_SEARCH_RESULT, c.wParam, c.lParam);
        ASSERT_EQ(delegate->deliveries.size(), 1u) << c.wParam;
        EXPECT_EQ(delegate->deliveries[0].method, c.method) << c.wParam;
        EXPECT_EQ(delegate->deliveries[0].searchType, c.searchType) << c.wParam;
        EXPECT_EQ(delegate->deliveries[0].errorCode, c.errorCode) << c.wParam;
        EXPECT_FALSE(delegate->deliveries[0].hasResult);
    }
    // Types without a delivery, and the location and offline messages.
    delegate->deliveries.clear();
    for (int type : {26, 507, 2, 0}) OnEngineUIMessage(nullptr, mapengine::EMSG_SEARCH_RESULT, type, 0);
    OnEngineUIMessage(nullptr, mapengine::EMSG_LOCATION_UPDATE, 0, 201);
    OnEngineUIMessage(nullptr, mapengine::EMSG_OFFLINE_STATE, 2, 5);
    EXPECT_TRUE(delegate->deliveries.empty());
    EXPECT_TRUE(general->states.empty());
    // Type -1 belongs to no search: its error kind, 2, goes to the general delegate instead.
    OnEngineUIMessage(nullptr, mapengine::EMSG_SEARCH_RESULT, -1, 2);
    EXPECT_EQ(general->states, std::vector<int>{2});
}

TEST_F(UiMessageTest, AnimationStepsAndTheirEndAreAnnounced) {
    int begins = 0;
    int ends = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto b = center.addObserver(kNotificationEngineAnimationBegin, nullptr,
                                [&](const platform::Notification&) { ++begins; });
    auto e =
        center.addObserver(kNotificationEngineAnimationEnd, nullptr, [&](const platform::Notification&) { ++ends; });
    // Without a map window the step that follows 8015 does nothing.
    OnEngineUIMessage(nullptr, mapengine::EMSG_ANIM_STEP, 0, 0);
    OnEngineUIMessage(nullptr, mapengine::EMSG_ANIM_STEP, 0, 0);
    OnEngineUIMessage(nullptr, mapengine::EMSG_ANIM_END, 0, 0);
    OnEngineUIMessage(nullptr, mapengine::EMSG_REDRAW, 0, 0);
    EXPECT_EQ(begins, 2);
    EXPECT_EQ(ends, 1);
    // The observers hold references to the local counters and must be gone before the test
    // returns.
    center.removeObserver(b);
    center.removeObserver(e);
}

TEST_F(UiMessageTest, ActivityIndicatorFollowsTheEngineClients) {
    auto& app = platform::Application::shared();
    auto dispatcher = EngineMsgDispatcher::getInstance();
    // The stalled reply keeps the request open, so that it is still under way when the indicator
    // is checked.
    service.setDefault([] {
        fakes::MapReply r = fakes::MapReply::text("{}");
        r.fault = fakes::MapReply::Fault::Stall;
        return r;
    }());
    // Starts out visible, so the hidden state below must be the timer's doing.
    app.setNetworkActivityIndicatorVisible(true);
    // Called directly, so the test need not wait for the timer to fire.
    dispatcher->onNetStatusMonitorTimer();
    EXPECT_FALSE(app.isNetworkActivityIndicatorVisible()) << "no request under way";

    DIZSearch search;
    ASSERT_TRUE(search.reverseGeocode({30.25, 120.16}));
    // The request leaves asynchronously; checking before the service has seen it would make the
    // result depend on timing.
    ASSERT_TRUE(service.waitForRequests(1));
    dispatcher->onNetStatusMonitorTimer();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());

    // Without an engine the indicator is left as it is.
    manager.reset();
    dispatcher->onNetStatusMonitorTimer();
    EXPECT_TRUE(app.isNetworkActivityIndicatorVisible());
    // The application object is shared, so the indicator is put back for the tests that follow.
    app.setNetworkActivityIndicatorVisible(false);
}

}  // namespace
}  // namespace mapsdk::testing
