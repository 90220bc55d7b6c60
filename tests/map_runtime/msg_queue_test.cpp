#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "map/engine/runtime/msg_queue.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/thread.h"
#include "tests/map_runtime/engine_fixture.h"
#include "tests/map_runtime/engine_threads.h"

namespace mapengine {
namespace {

using namespace std::chrono_literals;
using testing::ReturnsWithin;
using testing::RunningNamed;
using testing::WaitUntilAskedToStop;
using testing::WaitUntilRunningAtMost;

struct Call {
    int queue;
    unsigned msg;
    int w;
    int l;
    bool operator==(const Call&) const = default;
};

std::mutex g_callsMutex;
std::vector<Call> g_calls;

int EngineProc(void* ctx, unsigned msg, int w, int l) {
    EXPECT_EQ(ctx, nullptr);
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({1, msg, w, l});
    return 11;
}

int UiProc(void*, unsigned msg, int w, int l) {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    g_calls.push_back({2, msg, w, l});
    return 22;
}

std::vector<Call> TakeCalls() {
    std::lock_guard<std::mutex> lock(g_callsMutex);
    std::vector<Call> out;
    out.swap(g_calls);
    return out;
}

class MsgQueueTest : public testing::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        TakeCalls();
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            kNotificationEngineMessage, nullptr, [this](const platform::Notification&) { ++notifications_; });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(token_);
        EngineTest::TearDown();
    }

    platform::ObserverToken token_;
    std::atomic<int> notifications_{0};
};

TEST_F(MsgQueueTest, RingKeepsFortyNineAndDispatchesUiFirst) {
    CMsgQueue q;
    EXPECT_EQ(q.SetMsgProc(EngineProc, UiProc), 0) << "no timer thread yet";
    ASSERT_EQ(q.StartTimerThread(), 1);
    ASSERT_EQ(q.SetMsgProc(EngineProc, UiProc), 1);
    for (int i = 1; i <= 50; ++i) ASSERT_EQ(q.PostMessage(1, 1003, 0, i), 1);
    EXPECT_EQ(notifications_.load(), 50) << "one notification per post";
    int dispatched = 0;
    while (q.DispatchMessage() != 0) ++dispatched;
    EXPECT_EQ(dispatched, 49);
    std::vector<Call> calls = TakeCalls();
    ASSERT_EQ(calls.size(), 49u);
    EXPECT_EQ(calls.front().l, 2) << "the first message posted was dropped";
    EXPECT_EQ(calls.back().l, 50);

    q.PostMessage(1, 1003, 0, 7);
    q.PostMessage(2, EMSG_REDRAW, 0, 0);
    EXPECT_EQ(q.DispatchMessage(), 22);
    EXPECT_EQ(q.DispatchMessage(), 11);
    EXPECT_EQ(q.DispatchMessage(), 0);
    EXPECT_EQ(TakeCalls(), (std::vector<Call>{{2, EMSG_REDRAW, 0, 0}, {1, 1003, 0, 7}}));

    EXPECT_EQ(q.PostMessage(3, 1, 0, 0), 0);
    EXPECT_EQ(q.SendMessage(0, 1, 0, 0), 0);
    EXPECT_EQ(q.SendMessage(2, EMSG_LOCATION_UPDATE, 0, 5), 22);
    EXPECT_EQ(TakeCalls(), (std::vector<Call>{{2, EMSG_LOCATION_UPDATE, 0, 5}}));
}

TEST_F(MsgQueueTest, TimerTableGrowsAndKillsInOrder) {
    CMsgQueue q;
    q.SetTimer(1, 100);
    q.SetTimer(2, 100);
    EXPECT_EQ(q.GetTimerCapacity(), 2);
    q.SetTimer(3, 100);
    EXPECT_EQ(q.GetTimerCapacity(), 4);
    q.SetTimer(2, 500);
    EXPECT_EQ(q.GetTimerCount(), 3) << "an existing id keeps one entry";
    EXPECT_EQ(q.KillTimer(9), 0);
    EXPECT_EQ(q.KillTimer(2), 1);
    EXPECT_EQ(q.GetTimerCount(), 2);
    EXPECT_EQ(q.GetTimerCapacity(), 4);
}

// The timer thread runs on a manual clock: each 100 ms advance lets it make
// exactly one more pass over the table.
class TimerThreadTest : public MsgQueueTest {
protected:
    void SetUp() override {
        MsgQueueTest::SetUp();
        queue_ = std::make_unique<CMsgQueue>();
        ASSERT_EQ(queue_->StartTimerThread(), 1);
        ASSERT_TRUE(queue_->WaitForTimerPasses(1, 10s));
        ASSERT_EQ(queue_->SetMsgProc(EngineProc, UiProc), 1);
    }
    void TearDown() override {
        queue_.reset();
        MsgQueueTest::TearDown();
    }

    // Advances by `ms` in 100 ms ticks; returns the timer ids fired.
    std::vector<int> Run(int ms) {
        std::vector<int> fired;
        for (int t = 0; t < ms; t += 100) {
            unsigned long before = queue_->TimerPasses();
            EXPECT_TRUE(clock_.waitForWaiters(1));
            clock_.advance(100ms);
            EXPECT_TRUE(queue_->WaitForTimerPasses(before + 1, 10s));
            for (const Call& c : TakeCalls()) {
                EXPECT_EQ(c.msg, EMSG_TIMER);
                fired.push_back(c.w);
            }
        }
        return fired;
    }

    platform::ManualClock clock_;
    platform::ScopedClock scoped_{clock_};
    std::unique_ptr<CMsgQueue> queue_;
};

TEST_F(TimerThreadTest, FiresAfterItsIntervalThenPeriodically) {
    queue_->SetTimer(TIMER_ID_LOCATION, 1000);
    EXPECT_TRUE(Run(900).empty());
    EXPECT_EQ(Run(100), std::vector<int>{TIMER_ID_LOCATION});
    EXPECT_TRUE(Run(900).empty());
    EXPECT_EQ(Run(100), std::vector<int>{TIMER_ID_LOCATION});
}

TEST_F(TimerThreadTest, ResettingAnIdRestartsItsPeriod) {
    queue_->SetTimer(7, 1000);
    EXPECT_TRUE(Run(500).empty());
    queue_->SetTimer(7, 300);
    EXPECT_TRUE(Run(200).empty());
    EXPECT_EQ(Run(100), std::vector<int>{7});
}

TEST_F(TimerThreadTest, StopSilencesTimersAndStartRevivesThem) {
    queue_->SetTimer(5, 100);
    EXPECT_EQ(Run(100), std::vector<int>{5});
    queue_->Stop();
    // The thread has ended: no pass, so no timer, however long the wait.
    const unsigned long passes = queue_->TimerPasses();
    queue_->SetTimer(6, 100);
    clock_.advance(300ms);
    queue_->PostMessage(2, EMSG_REDRAW, 0, 0);
    EXPECT_EQ(queue_->DispatchMessage(), 22) << "rings keep working while stopped";
    EXPECT_EQ(TakeCalls(), (std::vector<Call>{{2, EMSG_REDRAW, 0, 0}}));
    EXPECT_EQ(queue_->TimerPasses(), passes);
    queue_->PostMessage(1, 1003, 0, 0);
    ASSERT_EQ(queue_->SetMsgProc(EngineProc, UiProc), 1);
    EXPECT_FALSE(queue_->IsStopped());
    EXPECT_EQ(queue_->DispatchMessage(), 0) << "a restart empties the rings";
    // The thread starts again; its first pass may come before or after the
    // timers' 100 ms, so only the ticks after it are counted.
    ASSERT_TRUE(queue_->WaitForTimerPasses(passes + 1, 10s));
    TakeCalls();
    EXPECT_EQ(Run(100), (std::vector<int>{5, 6}));
}

TEST_F(MsgQueueTest, CreateStartDestroyTwice) {
    for (int round = 0; round < 2; ++round) {
        CMsgQueue q;
        ASSERT_EQ(q.StartTimerThread(), 1);
        ASSERT_EQ(q.SetMsgProc(EngineProc, UiProc), 1);
        q.SetTimer(1, 0);
        ASSERT_TRUE(q.WaitForTimerPasses(1, 10s));
    }
    TakeCalls();
}

TEST_F(MsgQueueTest, PostsFromManyThreads) {
    CMsgQueue q;
    ASSERT_EQ(q.StartTimerThread(), 1);
    ASSERT_EQ(q.SetMsgProc(EngineProc, UiProc), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&q, t] {
            for (int i = 0; i < 10; ++i) q.PostMessage(1 + t % 2, 1003, t, i);
        });
    for (auto& th : threads) th.join();
    int n = 0;
    while (q.DispatchMessage() != 0) ++n;
    EXPECT_EQ(n, 40);
    EXPECT_EQ(notifications_.load(), 40);
    TakeCalls();
}

TEST(VMutexTest, LockTimesOutWhileHeldElsewhere) {
    CVMutex m;
    EXPECT_EQ(m.Create(), 1);
    ASSERT_EQ(m.Lock(-1), 1);
    std::atomic<int> result{-1};
    std::thread other([&] { result = m.Lock(10); });
    other.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(m.Unlock(), 1);
    std::thread again([&] {
        result = m.Lock(-1);
        m.Unlock();
    });
    again.join();
    EXPECT_EQ(result.load(), 1);
}

std::atomic<int> g_threadRuns{0};
void* CountRun(void* arg) {
    g_threadRuns += *static_cast<int*>(arg);
    return nullptr;
}

TEST(VThreadTest, OneThreadPerObjectAndCloseJoins) {
    CVThread t;
    EXPECT_EQ(t.GetHandle(), nullptr);
    EXPECT_EQ(t.CloseThread(), 0);
    int add = 5;
    g_threadRuns = 0;
    ASSERT_EQ(t.CreateThread(&CountRun, &add), 1);
    EXPECT_EQ(t.CreateThread(&CountRun, &add), 0) << "a handle is already held";
    EXPECT_EQ(t.CloseThread(), 1);
    EXPECT_EQ(g_threadRuns.load(), 5) << "closing waited for the thread";
    EXPECT_EQ(t.GetHandle(), nullptr);
}

bool ThreadRunning(const std::string& name) {
    for (const std::string& n : platform::runningBackgroundThreads())
        if (n == name) return true;
    return false;
}

// Waits (real time, 10 s at most) until no registered thread of that name runs.
bool WaitUntilEnded(const std::string& name) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (ThreadRunning(name)) {
        if (std::chrono::steady_clock::now() > until) return false;
        // Returns as soon as the registry changes (or every registered thread has ended).
        platform::waitForBackgroundThreads(10ms);
    }
    return true;
}

// A timer handler that destroys its own queue: the timer thread is let go and
// never touches the freed queue again (ASan reports the touch otherwise).
std::atomic<CMsgQueue*> g_doomed{nullptr};
std::atomic<int> g_doomedRuns{0};
int DestroyingProc(void*, unsigned msg, int, int) {
    if (msg != EMSG_TIMER) return 0;
    CMsgQueue* q = g_doomed.exchange(nullptr);
    if (q == nullptr) return 0;
    delete q;
    ++g_doomedRuns;
    return 0;
}

TEST_F(MsgQueueTest, AQueueDestroyedByItsOwnTimerHandlerIsNeverTouchedAgain) {
    g_doomedRuns = 0;
    auto* q = new CMsgQueue;
    ASSERT_EQ(q->StartTimerThread(), 1);
    ASSERT_TRUE(ThreadRunning("map timers"));
    ASSERT_EQ(q->SetMsgProc(DestroyingProc, UiProc), 1);
    q->SetTimer(1, 0);
    q->SetTimer(2, 0);
    g_doomed = q;
    EXPECT_TRUE(WaitUntilEnded("map timers"));
    EXPECT_EQ(g_doomedRuns.load(), 1) << "the pass ended with the queue";
}

// A timer handler that stops its own queue's thread (the queue stays): the
// thread is let go, and its pass counts as ended, so a later Stop returns.
std::atomic<CMsgQueue*> g_selfStopping{nullptr};
int SelfStoppingProc(void*, unsigned msg, int, int) {
    if (msg != EMSG_TIMER) return 0;
    if (CMsgQueue* q = g_selfStopping.exchange(nullptr)) q->StopTimerThread();
    return 0;
}

TEST_F(MsgQueueTest, AHandlerStoppingItsOwnTimerThreadLeavesLaterStopsWorking) {
    auto* q = new CMsgQueue;
    ASSERT_EQ(q->StartTimerThread(), 1);
    ASSERT_EQ(q->SetMsgProc(SelfStoppingProc, UiProc), 1);
    g_selfStopping = q;
    q->SetTimer(1, 0);
    ASSERT_TRUE(WaitUntilEnded("map timers"));
    ASSERT_EQ(g_selfStopping.load(), nullptr);

    // Stop runs on a thread of its own, so a Stop that never returns fails
    // the test instead of hanging it (the queue is then left to that thread).
    struct Waiter {
        std::mutex mutex;
        std::condition_variable changed;
        bool returned = false;
    };
    auto waiter = std::make_shared<Waiter>();
    std::thread([q, waiter] {
        q->Stop();
        {
            std::lock_guard<std::mutex> lock(waiter->mutex);
            waiter->returned = true;
        }
        waiter->changed.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(waiter->mutex);
    const bool returned = waiter->changed.wait_for(lock, 20s, [&] { return waiter->returned; });
    ASSERT_TRUE(returned) << "Stop waits for a pass the let-go thread never ends";
    lock.unlock();
    delete q;
}

TEST_F(MsgQueueTest, ATimerSetOffTheMainThreadAfterSuspensionsStartsTheThread) {
    // However many suspensions came in a row (the process's stops run in
    // rounds), the next timer set, on whichever thread, starts it again.
    CMsgQueue q;
    ASSERT_EQ(q.StartTimerThread(), 1);
    ASSERT_EQ(q.SetMsgProc(EngineProc, UiProc), 1);
    for (int stops : {1, 2, 3}) {
        SCOPED_TRACE(stops);
        for (int i = 0; i < stops; ++i) q.SuspendTimerThread();
        TakeCalls();
        std::thread([&q] { q.SetTimer(3, 0); }).join();
        // Counted once the timer is set: on a loaded machine two passes may
        // run while the setting thread starts.
        const unsigned long passes = q.TimerPasses();
        EXPECT_TRUE(q.WaitForTimerPasses(passes + 2, 10s)) << "the timer thread was not started again";
        bool fired = false;
        for (const Call& c : TakeCalls()) fired = fired || (c.msg == EMSG_TIMER && c.w == 3);
        EXPECT_TRUE(fired);
    }
}

// The handler of the two tests below: on its first tick it runs the test's
// step on the timer thread (the step may destroy the queue).
std::mutex g_stepMutex;
std::function<void()> g_step;
int SteppingProc(void*, unsigned msg, int, int) {
    if (msg != EMSG_TIMER) return 0;
    std::function<void()> step;
    {
        std::lock_guard<std::mutex> lock(g_stepMutex);
        step.swap(g_step);
    }
    if (step) step();
    return 0;
}

// What the step and the stopping thread tell each other.
struct Handshake {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;          // the step runs
    bool stopCalled = false;       // the other thread is about to stop
    bool stepReturned = false;     // the step has returned
    bool stopReturned = false;     // the other thread's stop has returned
    bool returnedInOrder = false;  // the step had returned when the stop did

    void set(bool Handshake::*flag) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            this->*flag = true;
        }
        changed.notify_all();
    }
    bool waitFor(bool Handshake::*flag, std::chrono::milliseconds bound = 10s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, bound, [&] { return this->*flag; });
    }
};

TEST_F(MsgQueueTest, AStopFromAnotherThreadWaitsForAHandlerThatStoppedItsOwnThread) {
    // Stop promises that no timer handler runs once it returns, so the
    // handler's owners may go: a handler that stopped its own thread still runs.
    const struct {
        const char* name;
        int (CMsgQueue::*selfStop)();
    } cases[] = {{"teardown stop", &CMsgQueue::StopTimerThread}, {"process stop", &CMsgQueue::SuspendTimerThread}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* q = new CMsgQueue;
        ASSERT_EQ(q->StartTimerThread(), 1);
        ASSERT_EQ(q->SetMsgProc(SteppingProc, UiProc), 1);
        auto hs = std::make_shared<Handshake>();
        {
            std::lock_guard<std::mutex> lock(g_stepMutex);
            g_step = [q, hs, selfStop = c.selfStop] {
                (q->*selfStop)();
                hs->set(&Handshake::entered);
                hs->waitFor(&Handshake::stopCalled);
                // A Stop that does not wait for this handler returns within
                // this moment; one that waits cannot return before it ends.
                hs->waitFor(&Handshake::stopReturned, 200ms);
                hs->set(&Handshake::stepReturned);
            };
        }
        q->SetTimer(1, 0);
        ASSERT_TRUE(hs->waitFor(&Handshake::entered));
        EXPECT_TRUE(ReturnsWithin([q, hs] {
            hs->set(&Handshake::stopCalled);
            q->Stop();
            {
                std::lock_guard<std::mutex> lock(hs->mutex);
                hs->returnedInOrder = hs->stepReturned;
            }
            hs->set(&Handshake::stopReturned);
        })) << "Stop never returned";
        EXPECT_TRUE(hs->returnedInOrder) << "Stop returned while the handler still ran";
        delete q;
    }
}

TEST_F(MsgQueueTest, AQueueDestroyedByItsHandlerWhileAnotherThreadStopsItIsNeverTouchedAgain) {
    // The other thread's stop returns, and neither it nor the timer thread
    // touches the freed queue (AddressSanitizer reports the touch otherwise).
    const struct {
        const char* name;
        int (CMsgQueue::*stop)();
    } cases[] = {{"process stop", &CMsgQueue::SuspendTimerThread},
                 {"teardown stop", &CMsgQueue::StopTimerThread},
                 {"engine stop", &CMsgQueue::Stop}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = RunningNamed("map timers");
        auto* q = new CMsgQueue;
        ASSERT_EQ(q->StartTimerThread(), 1);
        ASSERT_EQ(q->SetMsgProc(SteppingProc, UiProc), 1);
        auto hs = std::make_shared<Handshake>();
        {
            std::lock_guard<std::mutex> lock(g_stepMutex);
            g_step = [q, hs] {
                hs->set(&Handshake::entered);
                EXPECT_TRUE(WaitUntilAskedToStop());
                delete q;
                hs->set(&Handshake::stepReturned);
            };
        }
        q->SetTimer(1, 0);
        ASSERT_TRUE(hs->waitFor(&Handshake::entered));
        EXPECT_TRUE(ReturnsWithin([q, stop = c.stop] { (q->*stop)(); })) << "the stop never returned";
        EXPECT_TRUE(hs->waitFor(&Handshake::stepReturned));
        EXPECT_TRUE(WaitUntilRunningAtMost("map timers", before));
    }
}

// A queue on a manual clock of its test's own (a tick only when the test
// advances it), its timer thread through its first pass, handled by
// SteppingProc.
struct SteppingQueue {
    platform::ManualClock clock;
    platform::ScopedClock scoped{clock};
    CMsgQueue q;

    ::testing::AssertionResult start() {
        if (q.StartTimerThread() != 1) return ::testing::AssertionFailure() << "the timer thread did not start";
        if (!q.WaitForTimerPasses(1, 10s)) return ::testing::AssertionFailure() << "the timer thread made no pass";
        if (q.SetMsgProc(SteppingProc, UiProc) != 1) return ::testing::AssertionFailure() << "no handler was set";
        return ::testing::AssertionSuccess();
    }
};

// What a timer handler does to its own thread (the queue stays) starts no
// thread after it: a suspension from the handler hands back only timers the
// cut pass did not reach and jobs it took, and a timer set from the handler
// hands over no wake, which a stop before the next tick would leave untaken.
// Each queue runs on a manual clock of its own test: a tick only when the
// test advances it.
TEST_F(MsgQueueTest, WhatAHandlerDoesToItsOwnThreadRestartsNothing) {
    const struct {
        const char* name;
        std::vector<std::pair<int, unsigned>> timers;  // id, interval (ms)
        bool suspends;                                 // else it sets a timer
        int ticks;                                     // until its timer fires
    } cases[] = {
        {"suspends it firing the last timer, in the pass that took the jobs", {{1, 100}}, true, 1},
        {"suspends it before another timer, in a pass that took no job", {{1, 200}, {2, 200}}, true, 2},
        {"sets a timer, then the thread is suspended before the next tick", {{1, 100}}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SteppingQueue stepping;
        ASSERT_TRUE(stepping.start());
        platform::ManualClock& clock = stepping.clock;
        CMsgQueue& q = stepping.q;
        for (const auto& [id, interval] : c.timers) q.SetTimer(id, interval);
        auto ran = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard<std::mutex> lock(g_stepMutex);
            g_step = [&q, ran, suspends = c.suspends] {
                if (suspends) {
                    q.SuspendTimerThread();
                } else {
                    q.SetTimer(9, 1000);
                }
                *ran = true;
            };
        }
        for (int tick = 1; tick <= c.ticks; ++tick) {
            const unsigned long passes = q.TimerPasses();
            clock.advance(100ms);
            // A pass that a suspension cuts short is not counted.
            ASSERT_TRUE(testsupport::eventually([&] { return q.TimerPasses() > passes || (c.suspends && *ran); }));
        }
        ASSERT_TRUE(*ran) << "the handler never ran";
        ASSERT_EQ(q.SuspendTimerThread(), 1);
        EXPECT_EQ(q.TimerThreadStarts(), 1u) << "a thread started again after the handler's pass";
        std::lock_guard<std::mutex> lock(g_stepMutex);
        g_step = nullptr;
    }
}

// The order SetTimer and a pass keep (msg_queue.h): a timer set from
// another thread while a pass runs, after that pass took its wake, leaves
// its wake for the thread; a process-wide stop before the next tick then
// starts the thread again, and the timer fires.
TEST_F(MsgQueueTest, ATimerSetDuringAPassStartsTheThreadAgainAfterAStop) {
    SteppingQueue stepping;
    ASSERT_TRUE(stepping.start());
    platform::ManualClock& clock = stepping.clock;
    CMsgQueue& q = stepping.q;
    auto held = std::make_shared<testsupport::Gate>();
    {
        std::lock_guard<std::mutex> lock(g_stepMutex);
        g_step = [held] { held->pass(); };
    }
    q.SetTimer(1, 100);
    const unsigned long passes = q.TimerPasses();
    clock.advance(100ms);
    ASSERT_TRUE(held->awaitArrival());
    std::thread([&q] { q.SetTimer(2, 100); }).join();
    held->open();
    ASSERT_TRUE(q.WaitForTimerPasses(passes + 1, 10s));
    ASSERT_EQ(q.SuspendTimerThread(), 1);
    EXPECT_EQ(q.TimerThreadStarts(), 2u) << "the timer set during the pass was left for the next one to set";
    ASSERT_EQ(q.SetMsgProc(EngineProc, UiProc), 1);
    TakeCalls();
    clock.advance(100ms);
    EXPECT_TRUE(testsupport::eventually([] {
        std::lock_guard<std::mutex> lock(g_callsMutex);
        for (const Call& c : g_calls)
            if (c.msg == EMSG_TIMER && c.w == 2) return true;
        return false;
    })) << "the timer set during the pass never fired";
}

TEST(VThreadTest, AStartedThreadIsRegisteredUnderItsName) {
    CVThread t;
    std::atomic<bool> go{false};
    auto wait = [](void* flag) -> void* {
        while (!static_cast<std::atomic<bool>*>(flag)->load()) std::this_thread::yield();
        return nullptr;
    };
    ASSERT_EQ(t.CreateThread(wait, &go, 0, "map probe"), 1);
    EXPECT_TRUE(ThreadRunning("map probe"));
    go = true;
    EXPECT_EQ(t.CloseThread(), 1);
    // (A procedure that returned before the close leaves its thread to end
    // alone, so the registry may still list it for a moment.)
    EXPECT_TRUE(WaitUntilEnded("map probe"));
}

}  // namespace
}  // namespace mapengine
