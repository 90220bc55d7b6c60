/*
 * Tests the harness itself: the state it sets up and takes down, the order in which both rings are
 * emptied, the thread that handles posts, and a second start in the same process. Posts are
 * handled on the main run loop, so a test has to run it with runUntil or drain before it looks at
 * the records. TempHomeTest supplies the home under which the engine's folders are made. Time in
 * the timer test comes from a manual clock, so no real second has to pass.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "map/engine/runtime/vstring.h"
#include "platform/foundation/clock.h"
#include "tests/map_runtime/engine_harness.h"
#include "tests/support/temp_home.h"

namespace mapengine::testing {
namespace {

using namespace std::chrono_literals;

class EngineHarnessTest : public testsupport::TempHomeTest {};

TEST_F(EngineHarnessTest, StartUpPublishesTheEngineAndPumpsBothRings) {
    EXPECT_EQ(GetMainGlobalMan(), nullptr);
    {
        EngineHarness engine;
        ASSERT_NE(GetMainGlobalMan(), nullptr);
        EXPECT_EQ(GetMainGlobalMan()->m_pMsgQueue, engine.queue());
        struct stat st {};
        EXPECT_EQ(::stat(engine.sdkFolder().c_str(), &st), 0);
        EXPECT_EQ(engine.sdkFolder(), home_.path() + "/Library/Caches/VururMapSdk/");
        unsigned short docs[512];
        GetModulePath(docs, 512);
        EXPECT_EQ(CVString(docs).Right(11).Compare("/Documents/"), 0);

        ASSERT_EQ(engine.Start(), 1);
        engine.queue()->PostMessage(1, EMSG_NET_DONE, 0, 7);
        engine.queue()->PostMessage(2, EMSG_SEARCH_RESULT, 44, 0);
        // Two posts and the redraw from Start make three messages, and each post brings its own
        // dispatch, hence the count of 3 below.
        ASSERT_TRUE(engine.runUntil([&] { return engine.messages().size() == 3; }));
        // The UI ring goes first: the search result was posted after EMSG_NET_DONE but arrives
        // before it.
        EXPECT_EQ(engine.takeMessages(),
                  (std::vector<HarnessMessage>{
                      {2, EMSG_REDRAW, 0, 0}, {2, EMSG_SEARCH_RESULT, 44, 0}, {1, EMSG_NET_DONE, 0, 7}}));
        EXPECT_EQ(engine.dispatches(), 3);
    }
    // The inner block has ended, so the harness is destroyed and must have taken the global object
    // with it.
    EXPECT_EQ(GetMainGlobalMan(), nullptr);
}

TEST_F(EngineHarnessTest, PostsFromWorkerThreadsReachTheMainThread) {
    EngineHarness engine;
    const auto mainThread = std::this_thread::get_id();
    std::atomic<bool> offMain{false};
    engine.setEngineHandler([&](unsigned, int, int) {
        if (std::this_thread::get_id() != mainThread) offMain = true;
        return 1;
    });
    engine.Start();
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) engine.queue()->PostMessage(1, EMSG_NET_DATA, 1, i);
    });
    // The main loop has not run yet at this point, so the ring has to hold all 20 posts until
    // runUntil starts the dispatches.
    worker.join();
    // 20 posts from the worker and the redraw from Start make 21.
    ASSERT_TRUE(engine.runUntil([&] { return engine.messages().size() == 21; }));
    EXPECT_FALSE(offMain.load());
}

// The engine can be created, started and destroyed twice in one process,
// with a timer firing on its thread each time.
TEST_F(EngineHarnessTest, CreateStartDestroyCreate) {
    for (int round = 0; round < 2; ++round) {
        platform::ManualClock clock;
        // Clock and scope are declared before the engine and so outlive it, as the engine's timer
        // thread waits on this clock.
        platform::ScopedClock scoped(clock);
        EngineHarness engine;
        std::atomic<int> timers{0};
        engine.setEngineHandler([&](unsigned msg, int id, int) {
            if (msg == EMSG_TIMER && id == TIMER_ID_LOCATION) ++timers;
            return 1;
        });
        ASSERT_EQ(engine.Start(), 1);
        engine.queue()->SetTimer(TIMER_ID_LOCATION, 1000);
        // Ten steps of 100 ms make up the timer's 1000 ms. Each step first waits until the timer
        // thread sleeps on the clock, or the advance could go by unnoticed. The pass count is read
        // before the advance, so a quick pass is not missed.
        for (int i = 0; i < 10 && timers == 0; ++i) {
            ASSERT_TRUE(clock.waitForWaiters(1));
            unsigned long passes = engine.queue()->TimerPasses();
            clock.advance(100ms);
            ASSERT_TRUE(engine.queue()->WaitForTimerPasses(passes + 1, 10s));
        }
        EXPECT_EQ(timers.load(), 1) << "round " << round;
        // Stop ends the timer thread: no tick comes, however long the wait.
        engine.Stop();
        const unsigned long passes = engine.queue()->TimerPasses();
        // Another 1000 ms is a full period, so a timer thread still running would have made a pass
        // and fired again.
        clock.advance(1000ms);
        engine.drain();
        EXPECT_EQ(engine.queue()->TimerPasses(), passes);
        EXPECT_EQ(timers.load(), 1) << "no timers after Stop";
    }
}

}  // namespace
}  // namespace mapengine::testing
