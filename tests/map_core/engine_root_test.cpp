// The engine root: start-up and teardown as the map SDK runs them (twice in
// one process), the process-wide stop of its threads, the tile image types
// chosen by screen density, the routing of timer ticks and network events,
// the one network error per outage, the screen drawing context, and the
// UTF-8 to GBK helper.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/vfile.h"
#include "map/engine/search/sys_info.h"
#include "platform/foundation/files.h"
#include "platform/foundation/process_owners.h"
#include "platform/foundation/restartable_thread.h"
#include "platform/foundation/thread.h"
#include "tests/fakes/tile_server/tile_server.h"
#include "tests/map_core/engine_sdk.h"
#include "tests/map_core/tile_test_util.h"
#include "tests/map_runtime/engine_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/temp_home.h"

namespace mapengine::testing {
namespace {

TEST(EngineRootLifecycle, StartsUsesStopsAndReleasesTwiceInOneProcess) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EngineSdk sdk(EngineSdkOptions().LocationControl());
        CEngineRoot* root = sdk.root();
        CVMainGlobalMan* g = GetMainGlobalMan();
        EXPECT_EQ(g->m_pEngineRoot, root);
        EXPECT_EQ(g->m_pSocketMan, static_cast<CVSocketMan*>(root));
        EXPECT_EQ(g->m_pMsgQueue, &root->m_msgQueue);
        EXPECT_EQ(g->m_pUrlTranslater, &root->m_urlTranslater);
        EXPECT_EQ(g->m_pHttpClientRegistry, &root->m_registry);
        EXPECT_EQ(g->m_pSysInfo, &root->m_sysInfo);
        EXPECT_EQ(g->m_pHostCache, &root->m_hostCache);
        EXPECT_EQ(root->m_reserved.word, 0);

        sdk.AttachMap(320, 480);
        EXPECT_EQ(g->m_pWnd, &sdk.window());
        EXPECT_EQ(g->m_nPixelDepth, 32);
        ASSERT_EQ(sdk.Start(), 1);
        EXPECT_EQ(root->IsNetworkOk(), 1);
        // Start draws the first picture before it returns.
        EXPECT_GE(sdk.count(EMSG_REDRAW), 1);
        EXPECT_EQ(sdk.WindowPixels().size(), 320u * 480u);

        // Timer ticks arrive on the timer thread while the map is used here.
        root->m_msgQueue.SetTimer(TIMER_ID_LOCATION, 100);
        ASSERT_TRUE(root->m_msgQueue.WaitForTimerPasses(root->m_msgQueue.TimerPasses() + 3, std::chrono::seconds(10)));
        sdk.control().MoveTo(GetMapViewStatus().centre.x + 4000, GetMapViewStatus().centre.y, 0, 1, 1);
        sdk.control().ZoomTo(13, 1, 0, 1);
        sdk.Pump();
        EXPECT_EQ(root->Stop(), 1);
    }
}

bool ThreadRunning(const std::string& name) {
    for (const std::string& n : platform::runningBackgroundThreads())
        if (n == name) return true;
    return false;
}

// Whether a thread of this name started before `mark` still runs. A stop
// that cuts a thread short before it took the job it started for starts it
// again for that job: only the threads from before the stop must be gone.
bool ThreadFromBeforeRunning(const std::string& name, uint64_t mark) {
    long before = 0;
    for (const std::string& n : platform::runningBackgroundThreads()) before += n == name;
    for (const std::string& n : platform::runningThreadsStartedAfter(mark)) before -= n == name;
    return before > 0;
}

// Waits (real time, 30 s at most) until no registered thread of these names
// runs. An engine torn down while its socket thread waits on a name lookup
// lets the thread go; it ends on its own once the lookup returns, under its
// name still, but it is no engine's running thread any more.
bool WaitUntilNoneRunning(const std::vector<std::string>& names) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        bool running = false;
        for (const std::string& name : names) running = running || ThreadRunning(name);
        if (!running) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        // Returns as soon as the registry changes.
        platform::waitForBackgroundThreads(std::chrono::milliseconds(10));
    }
}

TEST(EngineRootLifecycle, TheProcessStopEndsTheEngineThreadsAndTheNextJobStartsThem) {
    // Round 0 stops once before each job, round 1 twice in a row.
    // Tile requests go to a local port nobody serves: no name lookup (outside
    // work, which a stop leaves running) is under way.
    CHttpClient::SetRelayAddress("127.0.0.1", 1);
    // The names below are then this test's engine's threads only.
    ASSERT_TRUE(WaitUntilNoneRunning({"map timers", "map sockets"})) << "a thread an earlier test let go never ended";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            EngineSdk sdk(EngineSdkOptions().LocationControl());
            CEngineRoot* root = sdk.root();
            sdk.AttachMap(320, 480);
            ASSERT_EQ(sdk.Start(), 1);
            EXPECT_TRUE(ThreadRunning("map timers"));
            EXPECT_TRUE(ThreadRunning("map sockets"));

            // Back-to-back stops (test homes and clocks stop the process at
            // both ends) leave the engine as one stop does.
            for (int stops = 0; stops <= round; ++stops) {
                const uint64_t mark = platform::threadStartMark();
                const std::vector<std::string> stopped = platform::stopProcessOwners();
                EXPECT_NE(std::find(stopped.begin(), stopped.end(), "map engine"), stopped.end());
                EXPECT_FALSE(ThreadFromBeforeRunning("map timers", mark));
                EXPECT_FALSE(ThreadFromBeforeRunning("map sockets", mark));
            }

            // A socket job on the main thread starts the socket thread again,
            // a timer set there the timer thread.
            root->Wake();
            EXPECT_TRUE(ThreadRunning("map sockets"));
            const unsigned long passes = root->m_msgQueue.TimerPasses();
            root->m_msgQueue.SetTimer(TIMER_ID_LOCATION, 100);
            EXPECT_TRUE(ThreadRunning("map timers"));
            EXPECT_TRUE(root->m_msgQueue.WaitForTimerPasses(passes + 2, std::chrono::seconds(10)));

            // So does the next start.
            for (int stops = 0; stops <= round; ++stops) platform::stopProcessOwners();
            ASSERT_EQ(sdk.Start(), 1);
            EXPECT_TRUE(ThreadRunning("map timers"));
            EXPECT_TRUE(ThreadRunning("map sockets"));
            // Stopped once more, the engine is still torn down whole.
            platform::stopProcessOwners();
        }
        EXPECT_FALSE(ThreadRunning("map timers"));
        EXPECT_FALSE(ThreadRunning("map sockets"));
    }
    CHttpClient::SetRelayAddress("maprelay.invalid", 80);
}

// A root its own timer handler destroys while the process-wide stop waits
// for the timer thread. The handler goes on only once the stop is bound to
// wait for that thread: a stop calls the run's interrupt just before it waits.
struct RootDestroyedByItsTimer {
    CEngineRoot* root = nullptr;  // the handler's; it destroys the root once
    testsupport::Gate stopWaits;
};
std::atomic<RootDestroyedByItsTimer*> g_destroyedByTimer{nullptr};

int DestroyRootOnTimer(void*, unsigned int msg, int, int) {
    RootDestroyedByItsTimer* t = g_destroyedByTimer.load();
    if (t == nullptr || msg != EMSG_TIMER || t->root == nullptr) return 0;
    platform::RestartableThread::Run::current()->setInterrupt([t] { t->stopWaits.open(); });
    t->stopWaits.pass();
    // The destructor releases the root and unpublishes it from the globals.
    EngineDeleteArray(t->root);
    t->root = nullptr;
    return 0;
}

class EngineRootTeardown : public EngineTest {
protected:
    testsupport::TempHome home_;
};

TEST_F(EngineRootTeardown, TheProcessStopTouchesNothingOfARootItsTimerHandlerDestroyed) {
    RootDestroyedByItsTimer t;
    CEngineRoot* root = EngineNew<CEngineRoot>();
    t.root = root;
    ASSERT_EQ(root->Init(), 1);
    g_destroyedByTimer = &t;
    ASSERT_EQ(root->m_msgQueue.SetMsgProc(&DestroyRootOnTimer, nullptr), 1);
    root->m_msgQueue.SetTimer(TIMER_ID_LOCATION, 100);
    ASSERT_TRUE(t.stopWaits.awaitArrival()) << "the timer never fired";

    // The stop finds the root published and waits for its timer thread,
    // whose handler frees the root meanwhile.
    const std::vector<std::string> stopped = platform::stopProcessOwners();
    g_destroyedByTimer = nullptr;
    EXPECT_NE(std::find(stopped.begin(), stopped.end(), "map engine"), stopped.end());
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(GetEngineRoot(), nullptr);
    EXPECT_EQ(GetMainGlobalMan()->m_pMsgQueue, nullptr);
    EXPECT_FALSE(ThreadRunning("map timers"));
}

// The paths an engine of a test reads name its home, which goes with it: a
// later engine must not make that home again.
TEST(EngineRootLifecycle, AnEngineAfterATestsHomeWentMakesNothingThere) {
    std::string home;
    {
        EngineSdk sdk(EngineSdkOptions{});
        home = std::getenv("CORVANE_HOME");
    }
    ASSERT_FALSE(platform::fileExists(home));
    ASSERT_NE(CreateMainGlobalMan(), nullptr);
    { const CSysInfo info; }
    DestroyMainGlobalMan();
    EXPECT_FALSE(platform::fileExists(home)) << "made again from the engine's paths";
}

TEST(EngineRootLifecycle, StartWithoutInitRefusesAndAttachNeedsWindowAndMap) {
    ASSERT_NE(CreateMainGlobalMan(), nullptr);
    {
        auto* root = EngineNew<CEngineRoot>();
        EXPECT_EQ(root->Start(), 0) << "no timer thread";
        CVWnd window;
        window.Create(root);
        EXPECT_EQ(root->AttachWindow(&window, 0, 0, CVRect(0, 0, 5, 5), 12), 0) << "no map window";
        EXPECT_EQ(GetMainGlobalMan()->m_pWnd, nullptr);
        EXPECT_EQ(root->AttachWindow(nullptr, 0, 0, CVRect(0, 0, 5, 5), 12), 0);
        root->Release();
        root->Release();
        EngineDeleteArray(root);
    }
    DestroyMainGlobalMan();
}

struct DpiCase {
    int dpiX;
    int dpiY;
    const char* map;
    const char* satellite;
};

class EngineRootDpi : public ::testing::TestWithParam<DpiCase> {
protected:
    // The screen metrics are the process's: the next test gets them back as
    // they were (the offline lists choose their sizes by density).
    void SetUp() override { GetScreenInfo(&saved_); }
    void TearDown() override { SetScreenMetrics(saved_.width, saved_.height, saved_.dpiX, saved_.dpiY); }
    tagScreenInfo saved_{};
};

TEST_P(EngineRootDpi, ChoosesTileImageTypesByDensity) {
    const DpiCase c = GetParam();
    EngineSdk sdk(EngineSdkOptions().Dpi(c.dpiX, c.dpiY));
    sdk.AttachMap(320, 480);
    EXPECT_EQ(Narrow(sdk.root()->m_urlTranslater.GetMapImageType()), c.map);
    EXPECT_EQ(Narrow(sdk.root()->m_urlTranslater.GetSateImageType()), c.satellite);
}

INSTANTIATE_TEST_SUITE_P(Densities, EngineRootDpi,
                         ::testing::Values(DpiCase{160, 160, "m256", "sate"}, DpiCase{180, 180, "m256", "sate"},
                                           DpiCase{326, 326, "m256H", "sateH"}, DpiCase{180, 181, "m256H", "sateH"}));

// The map's own tile requests go to a tile server that never answers, so
// only the events a test delivers reach the root.
// Counts what the engine handler hands the location.
class CountingLocation : public CAppLocation {
public:
    void OnTimer() override { messages.fetch_add(1); }
    void OnNetMessage(unsigned, int) override { messages.fetch_add(1); }
    std::atomic<int> messages{0};
};

class EngineRootRouting : public ::testing::Test {
protected:
    void SetUp() override {
        server.setFault(fakes::MapReply::Fault::Stall, 0);
        CHttpClient::SetRelayAddress("127.0.0.1", server.port());
        sdk.AttachMap(320, 480);
        ASSERT_EQ(sdk.Start(), 1);
        sdk.Pump();
        sdk.clearUiMessages();
    }
    void TearDown() override { CHttpClient::SetRelayAddress("maprelay.invalid", 80); }
    int networkErrors() {
        int n = 0;
        for (const HarnessMessage& m : sdk.uiMessages())
            n += m.msg == EMSG_SEARCH_RESULT && m.wParam == -1 && m.lParam == 2;
        return n;
    }
    void deliver(unsigned msg, int type, int id = 77) {
        EngineMsgProc(nullptr, msg, type, id);
        sdk.Pump();
    }
    fakes::TileServer server;
    CountingLocation* counting = nullptr;
    EngineSdk sdk{EngineSdkOptions()
                      .LocationControl([this] { return counting = EngineNew<CountingLocation>(); })
                      .TileAddress(fakes::TileServer::address())};
};

TEST_F(EngineRootRouting, OneTileFailureIsReportedOncePerOutage) {
    deliver(EMSG_NET_CONNECT_FAIL, 1);
    EXPECT_EQ(networkErrors(), 1);
    EXPECT_EQ(sdk.root()->IsNetworkOk(), 0);
    deliver(EMSG_NET_TIMEOUT, 12);
    deliver(EMSG_NET_RECV_FAIL, 1);
    EXPECT_EQ(networkErrors(), 1) << "a second failure posts nothing";
    // A completed reply of any client re-arms the report.
    deliver(EMSG_NET_DONE, 5);
    EXPECT_EQ(sdk.root()->IsNetworkOk(), 1);
    deliver(EMSG_NET_CONNECT_FAIL, 12);
    EXPECT_EQ(networkErrors(), 2);
}

TEST_F(EngineRootRouting, OfflineClientFailuresNeverReportButReachTheMap) {
    // (The server counts every client's tile requests: the tests follow the
    // map's own requester instead.)
    ASSERT_TRUE(sdk.PumpUntil([&] { return server.requestCount() >= 1; }));
    const int before = sdk.control().GetBaseLayer()->GetRequester()->GetLastRequestId();
    deliver(EMSG_NET_CONNECT_FAIL, 11);
    EXPECT_EQ(networkErrors(), 0);
    EXPECT_EQ(sdk.root()->IsNetworkOk(), 1);
    // The map window cancelled the stalled request and asked for the tiles again.
    EXPECT_TRUE(
        sdk.PumpUntil([&] { return sdk.control().GetBaseLayer()->GetRequester()->GetLastRequestId() != before; }));
    // Failures of other owners are theirs alone.
    deliver(EMSG_NET_CONNECT_FAIL, 0);
    deliver(EMSG_NET_CONNECT_FAIL, 9);
    EXPECT_EQ(networkErrors(), 0);
    EXPECT_EQ(sdk.root()->IsNetworkOk(), 1);
}

TEST_F(EngineRootRouting, AnErrorStatusEndsTheTileRequestWithoutANetworkError) {
    ASSERT_TRUE(sdk.PumpUntil([&] { return server.requestCount() >= 1; }));
    ASSERT_EQ(sdk.control().GetTileClient().GetMapRequestFlag(), 1);
    const int before = sdk.control().GetBaseLayer()->GetRequester()->GetLastRequestId();
    deliver(EMSG_NET_BAD_HEADER, 1);
    EXPECT_EQ(sdk.control().GetTileClient().GetMapRequestFlag(), 0);
    EXPECT_FALSE(sdk.control().GetTileClient().IsBusy());
    EXPECT_EQ(networkErrors(), 0);
    EXPECT_EQ(sdk.root()->IsNetworkOk(), 1);
    // Not asked again at once. (The server's count would take in every
    // other client's requests too.)
    sdk.Pump();
    EXPECT_EQ(sdk.control().GetTileClient().GetMapRequestFlag(), 0);
    EXPECT_FALSE(sdk.control().GetTileClient().IsBusy());
    EXPECT_EQ(sdk.control().GetBaseLayer()->GetRequester()->GetLastRequestId(), before);
}

TEST_F(EngineRootRouting, TimerTicksAndMessagesGoToTheirOwners) {
    ASSERT_NE(counting, nullptr);
    std::atomic<int>& messages = counting->messages;
    const int before = messages.load();
    EngineMsgProc(nullptr, EMSG_TIMER, TIMER_ID_LOCATION, 0);
    EXPECT_EQ(messages.load(), before + 1);
    // (Timer 1005 is the offline map manager's watchdog; the offline tests follow it there.)
    for (int id : {999, 1001, 1004, 2000}) EngineMsgProc(nullptr, EMSG_TIMER, id, 0);
    EXPECT_EQ(messages.load(), before + 1);
    deliver(EMSG_NET_DONE, 2);
    deliver(EMSG_NET_CONNECT_FAIL, 5);
    EXPECT_EQ(messages.load(), before + 3);
    // 1100 re-issues pending work and reaches the location control too.
    deliver(1100, 0);
    EXPECT_EQ(messages.load(), before + 4);
    // Accepted without effect.
    for (unsigned msg : {1101u, 1102u, 8011u, 8012u, 4242u}) EXPECT_EQ(EngineMsgProc(nullptr, msg, 1, 1), 0);
    sdk.Pump();
    // (The tile requests 1100 re-issued announce their progress meanwhile.)
    for (const HarnessMessage& m : sdk.uiMessages())
        EXPECT_TRUE(m.msg == EMSG_NET_STATE || m.msg == kTileRequestRingId) << m.msg;
    // A slide step from the engine queue moves the map.
    EXPECT_EQ(EngineMsgProc(nullptr, EMSG_SLIDE_STEP, 0, 0), 0);
    EXPECT_GE(sdk.count(EMSG_REDRAW), 1);
}

TEST_F(EngineRootRouting, ScreenDcFollowsTheWindowSize) {
    CVDC* dc = sdk.root()->GetScreenDC();
    tagSoftBitmap* bitmap = sdk.root()->GetScreenBitmap().GetHandle();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width, 320);
    EXPECT_EQ(sdk.root()->GetScreenDC(), dc);
    EXPECT_EQ(sdk.root()->GetScreenBitmap().GetHandle(), bitmap) << "unchanged size: the same bitmap";
    sdk.map()->SetWindowRect(0, 0, 200, 100);
    EXPECT_EQ(sdk.root()->GetScreenDC(), dc);
    const CVSize size = sdk.root()->GetScreenBitmap().GetBitmapDimension();
    EXPECT_EQ(size.cx, 200);
    EXPECT_EQ(size.cy, 100);
    EXPECT_EQ(dc->GetSafeHdc()->bitmap, sdk.root()->GetScreenBitmap().GetHandle());
}

class Utf8ToGbkTest : public EngineTest {};

TEST_F(Utf8ToGbkTest, ConvertsAndTerminates) {
    int length = -1;
    char* empty = Utf8ToGbk("", 0, &length);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(EngineArrayCount(empty), 1);
    EngineDeleteArray(empty);

    char* text = Utf8ToGbk("a\xE5\x92\x96\xE5\x95\xA1", 7, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 6);
    EXPECT_STREQ(text, "a\xBF\xA7\xB7\xC8");
    EngineDeleteArray(text);
}

}  // namespace
}  // namespace mapengine::testing
