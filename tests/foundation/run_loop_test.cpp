/*
 * Drives the process's main run loop, and in two tests a worker thread's own loop, on a manual
 * clock so that fire dates and time-outs can be checked exactly. A test queues calls, timers,
 * observers or sources, advances the clock or lets runFor step it, and then runs the loop in some
 * mode. Callbacks mostly append to a shared journal, whose order is compared with the expected
 * one. Where a second thread must act while a loop is blocked, it first waits until the clock
 * reports a waiter; acting earlier would let the loop find the work without blocking.
 */
#include "platform/foundation/run_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using platform::ManualClock;
using platform::RunLoop;
using platform::RunLoopModes;
using platform::RunResult;
using platform::ScopedClock;
using platform::Timer;
using testing::ElementsAre;

namespace {

// A thread-safe list of what happened, in order.
class Journal {
public:
    void add(std::string s) {
        std::lock_guard<std::mutex> g(m_);
        items_.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so a matcher can walk it while other threads go on
    // adding.
    std::vector<std::string> items() const {
        std::lock_guard<std::mutex> g(m_);
        return items_;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> g(m_);
        return items_.size();
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex m_;
    std::vector<std::string> items_;
};

// Tests share the process's main loop: start and end each one clean, on a
// manual clock.
class RunLoopTest : public testing::Test {
protected:
    void SetUp() override { loop().reset(); }
    // Runs before the fixture's members are destroyed, so callbacks still queued are dropped while
    // the journal they refer to exists.
    void TearDown() override { loop().reset(); }
    static RunLoop& loop() { return RunLoop::main(); }

    ManualClock clock;
    // Declared after the clock it refers to, and so destroyed before it.
    ScopedClock scope{clock};
    Journal journal;
};

}  // namespace

TEST_F(RunLoopTest, MainLoopBelongsToTheMainThread) {
    EXPECT_TRUE(platform::isMainThread());
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
    EXPECT_TRUE(loop().isCurrent());
    // Starts as true so the test fails if the thread never writes it; any one of the three checks
    // being true on that thread fails it as well.
    bool onMainLoop = true;
    std::thread other([&] {
        onMainLoop = &RunLoop::current() == &RunLoop::main() || RunLoop::main().isCurrent() || platform::isMainThread();
    });
    other.join();
    EXPECT_FALSE(onMainLoop);
}

TEST_F(RunLoopTest, TimersAndDelayedCallsFireInFireDateOrder) {
    const int target = 0;
    // The longest delay is scheduled first, so running in order of scheduling would give a
    // different journal.
    loop().performAfterDelay(&target, "c", 3s, [&] { journal.add("delayed 3s"); });
    loop().addTimer(Timer::create(1s, false, [&](Timer&) { journal.add("timer 1s"); }));
    loop().performAfterDelay(&target, "b", 2s, [&] { journal.add("delayed 2s"); });
    loop().addTimer(Timer::create(2s, false, [&](Timer&) { journal.add("timer 2s"); }));

    EXPECT_FALSE(loop().runOnce());  // nothing is due yet
    clock.advance(1s);
    loop().runOnce();
    EXPECT_THAT(journal.items(), ElementsAre("timer 1s"));

    // The clock now stands at 6s, past the dates at 2s, 2s and 3s, and a single pass runs all
    // three.
    clock.advance(5s);
    loop().runOnce();
    // Equal fire dates keep the order they were scheduled in.
    EXPECT_THAT(journal.items(), ElementsAre("timer 1s", "delayed 2s", "timer 2s", "delayed 3s"));
    EXPECT_EQ(loop().pendingPerformCount(&target), 0u);
}

TEST_F(RunLoopTest, RunForStepsThroughEveryFireDate) {
    const int target = 0;
    int ticks = 0;
    auto timer = Timer::create(250ms, true, [&](Timer&) { journal.add("tick " + std::to_string(++ticks)); });
    loop().addTimer(timer);
    loop().performAfterDelay(&target, "once", 600ms, [&] { journal.add("delayed"); });

    const auto start = clock.now();
    // Ticks fall at 250, 500, 750 and 1000 ms with the delayed call at 600 ms between the second
    // and third. The end of the span is inclusive: the tick due at exactly 1s still fires.
    loop().runFor(1s);
    EXPECT_EQ(clock.now() - start, 1s);
    EXPECT_THAT(journal.items(), ElementsAre("tick 1", "tick 2", "delayed", "tick 3", "tick 4"));
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(timer->fireDate(), start + 1250ms);
    timer->invalidate();
}

TEST_F(RunLoopTest, LateRepeatingTimerFiresOnceAndKeepsItsCadence) {
    int fired = 0;
    auto timer = Timer::create(1s, true, [&](Timer&) { ++fired; });
    const auto first = timer->fireDate();
    loop().addTimer(timer);
    // At 3.5s the dates 1s, 2s and 3s have all passed, yet they collapse into one call. The next
    // date is 4s, on the original grid, and not 4.5s, which counting from the late firing would
    // give.
    clock.advance(3500ms);
    loop().runOnce();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(timer->fireDate(), first + 3s);
    timer->invalidate();
}

TEST_F(RunLoopTest, TimerInvalidatedInItsCallbackStops) {
    int fired = 0;
    auto timer = Timer::create(1s, true, [&](Timer& t) {
        // Fires at 1s and 2s. Invalidating from inside the callback must keep the loop from
        // rescheduling the timer for the remaining 8s of the run.
        if (++fired == 2) t.invalidate();
    });
    loop().addTimer(timer);
    loop().runFor(10s);
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(timer->isValid());
    // An invalid timer cannot be scheduled again.
    EXPECT_FALSE(loop().addTimer(timer));
}

TEST_F(RunLoopTest, OneShotTimerDoesNotRefireInANestedRun) {
    int fired = 0;
    loop().addTimer(Timer::create(1s, false,
                                  [&](Timer&) {
                                      // The timer is still past its date during the nested pass,
                                      // so the loop has to retire a one-shot timer before calling
                                      // it. Otherwise the nested pass would call it again, and the
                                      // count would exceed one.
                                      ++fired;
                                      // A synchronous wait inside the callback.
                                      loop().runOnce();
                                  }),
                    platform::commonModes());
    loop().runFor(2s);
    EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, CancelByTargetAndKey) {
    // Both targets hold the same value and share the keys, so the address alone tells them apart.
    const int a = 0, b = 0;
    loop().performAfterDelay(&a, "x", 1s, [&] { journal.add("a.x"); });
    loop().performAfterDelay(&a, "y", 1s, [&] { journal.add("a.y"); });
    loop().performAfterDelay(&b, "x", 1s, [&] { journal.add("b.x"); });
    loop().performAfterDelay(&b, "y", 1s, [&] { journal.add("b.y"); });
    EXPECT_EQ(loop().pendingPerformCount(&a), 2u);

    // With a key, one call of that target goes; without one, as on the next line, every pending
    // call of the target goes. That leaves a.y out of four.
    loop().cancelPerforms(&a, "x");
    loop().cancelPerforms(&b);
    EXPECT_EQ(loop().pendingPerformCount(&a), 1u);
    EXPECT_EQ(loop().pendingPerformCount(&b), 0u);
    loop().runFor(2s);
    EXPECT_THAT(journal.items(), ElementsAre("a.y"));
}

TEST_F(RunLoopTest, DelayedCallWithAWeakTargetIsDroppedWhenTheTargetGoes) {
    auto kept = std::make_shared<int>(1);
    auto dropped = std::make_shared<int>(2);
    loop().performAfterDelay(std::weak_ptr<const void>(kept), "k", 1s, [&] { journal.add("kept"); });
    loop().performAfterDelay(std::weak_ptr<const void>(dropped), "k", 1s, [&] { journal.add("dropped"); });
    // This releases the last owner before the 1s delay has passed, so the loop finds the weak
    // reference expired when the call comes due. The callback itself holds no reference to the
    // target.
    dropped.reset();
    loop().runFor(2s);
    EXPECT_THAT(journal.items(), ElementsAre("kept"));
}

TEST_F(RunLoopTest, ModesDecideWhatRuns) {
    const std::string tracking = "TrackingMode";
    const std::string privateMode = "PrivateWaitMode";
    // Makes work posted for the common modes eligible in this mode as well. Work posted without a
    // mode list, such as "common 1", counts as common.
    loop().addCommonMode(tracking);
    loop().perform([&] { journal.add("A only"); }, RunLoopModes{"ModeA"});
    loop().perform([&] { journal.add("common 1"); });
    loop().perform([&] { journal.add("default only"); }, platform::defaultModes());
    loop().perform([&] { journal.add("common 2"); });

    // A private mode serves only its own work.
    EXPECT_FALSE(loop().runOnce(privateMode));
    EXPECT_EQ(journal.size(), 0u);

    // A mode in the common set serves the common work, in posting order.
    loop().runOnce(tracking);
    EXPECT_THAT(journal.items(), ElementsAre("common 1", "common 2"));

    // The common items were used up by the tracking pass, so this pass finds just the item posted
    // for the default mode.
    loop().runOnce(platform::kDefaultRunLoopMode);
    loop().runOnce("ModeA");
    EXPECT_THAT(journal.items(), ElementsAre("common 1", "common 2", "default only", "A only"));
}

// The synchronous-request pattern: the main thread waits in a private mode;
// deliveries posted for common modes wait, the private mode's own work and
// work posted for both (a busy indicator) still runs.
TEST_F(RunLoopTest, PrivateModeWaitServesOnlyItsOwnWork) {
    const std::string privateMode = "PrivateWaitMode";
    std::atomic<bool> complete{false};
    std::thread network([&] {
        // Queued first but for the common modes, so the private wait below passes over it and
        // serves later items instead.
        platform::performOnMainThread([&] { journal.add("delivery"); }, false);
        // Eligible in two sets of modes but run once: the later default pass does not repeat it.
        RunLoop::main().perform([&] { journal.add("indicator"); },
                                RunLoopModes{privateMode, std::string(platform::kCommonRunLoopModes)});
        RunLoop::main().perform(
            [&] {
                journal.add("stream event");
                // Set after the journal entry, so the entry is in place when the waiting loop sees
                // the flag.
                complete = true;
            },
            RunLoopModes{privateMode});
    });
    // Nothing in this test advances the clock, so it is the predicate that ends this wait and not
    // the 30s limit.
    EXPECT_TRUE(loop().runUntil([&] { return complete.load(); }, 30s, privateMode));
    network.join();
    EXPECT_THAT(journal.items(), ElementsAre("indicator", "stream event"));

    loop().runOnce();
    EXPECT_THAT(journal.items(), ElementsAre("indicator", "stream event", "delivery"));
}

TEST_F(RunLoopTest, ObserversRunAfterEachTaskInOrder) {
    // The last argument is the order: 1 runs before 2, although the observer with 2 is registered
    // first.
    auto display = loop().addObserver(
        platform::kRunLoopAfterTask, [&](auto) { journal.add("display"); }, platform::commonModes(), 2);
    auto layout = loop().addObserver(
        platform::kRunLoopAfterTask, [&](auto) { journal.add("layout"); }, platform::commonModes(), 1);

    loop().perform([&] { journal.add("task 1"); });
    loop().addTimer(Timer::create(1s, false, [&](Timer&) { journal.add("timer"); }));
    loop().perform([&] { journal.add("task 2"); });
    loop().runOnce();
    EXPECT_THAT(journal.items(), ElementsAre("task 1", "layout", "display", "task 2", "layout", "display"));

    // A private mode is not in the common set: those observers stay silent.
    loop().perform([&] { journal.add("private"); }, RunLoopModes{"Private"});
    loop().runOnce("Private");

    // Moves the clock to the timer's date. A fired timer counts as a task, so both observers
    // follow it too.
    loop().runFor(1s);
    EXPECT_THAT(journal.items(), ElementsAre("task 1", "layout", "display", "task 2", "layout", "display", "private",
                                             "timer", "layout", "display"));

    loop().removeObserver(display);
    loop().removeObserver(layout);
    loop().perform([&] { journal.add("task 3"); });
    loop().runOnce();
    EXPECT_EQ(journal.items().back(), "task 3");
}

TEST_F(RunLoopTest, BeforeWaitingFiresWhenTheLoopBlocks) {
    int waits = 0;
    auto id = loop().addObserver(platform::kRunLoopBeforeWaiting, [&](auto) { ++waits; });
    std::thread helper([&] {
        // Posting before the loop blocks could let it handle the work without waiting, and the
        // count would stay at 0.
        EXPECT_TRUE(clock.waitForWaiters(1));
        RunLoop::main().perform([] {});
    });
    // The last argument makes the run return after handling one source, and a posted call counts
    // as one. Without it the run would go on towards the distant future.
    EXPECT_EQ(loop().run(platform::kDefaultRunLoopMode, platform::kDistantFuture, true), RunResult::HandledSource);
    helper.join();
    EXPECT_EQ(waits, 1);
    loop().removeObserver(id);
}

TEST_F(RunLoopTest, RunUntilTimesOutOnTheManualClock) {
    std::thread advancer([&] {
        // The loop blocks on the clock; then its time-out passes.
        EXPECT_TRUE(clock.waitForWaiters(1));
        clock.advance(5s);
    });
    const auto start = clock.now();
    // The main thread is blocked in here, so the clock has to be moved from the other thread.
    EXPECT_FALSE(platform::runUntil([] { return false; }, 5s));
    advancer.join();
    EXPECT_EQ(clock.now() - start, 5s);
}

TEST_F(RunLoopTest, RunUntilReturnsOnceWorkMakesThePredicateTrue) {
    // A plain bool is enough: the posted closure and the predicate both run on the main thread,
    // whether the post arrives before or during the wait.
    bool done = false;
    std::thread worker([&] { platform::performOnMainThread([&] { done = true; }, false); });
    EXPECT_TRUE(platform::runUntil([&] { return done; }, 10s));
    worker.join();
}

TEST_F(RunLoopTest, PerformOnMainThread) {
    // On the main thread it runs inline, before the call returns.
    bool inline_ = false;
    platform::performOnMainThread([&] { inline_ = true; }, false);
    EXPECT_TRUE(inline_);

    // From a background thread without waiting: queued, in order.
    std::thread noWait([&] {
        // Each closure takes its own copy of i, because it runs after this loop has finished.
        for (int i = 0; i < 3; ++i)
            platform::performOnMainThread([&, i] { journal.add(std::string("n").append(std::to_string(i))); }, false);
    });
    // Once joined, all three posts are queued, so an empty journal shows that posting did not run
    // them.
    noWait.join();
    EXPECT_EQ(journal.size(), 0u);
    loop().runOnce();
    EXPECT_THAT(journal.items(), ElementsAre("n0", "n1", "n2"));

    // With wait: the caller continues only after the main loop ran it.
    std::atomic<bool> returned{false};
    std::thread waiting([&] {
        platform::performOnMainThread([&] { journal.add("waited"); }, true);
        journal.add("caller continues");
        // Must come before the wake-up. In the other order the loop could wake, still read false
        // and block again with nothing left to wake it.
        returned = true;
        RunLoop::main().wakeUp();  // the main loop re-checks what it waits for
    });
    EXPECT_TRUE(loop().runUntil([&] { return returned.load(); }, 30s));
    waiting.join();
    EXPECT_THAT(journal.items(), ElementsAre("n0", "n1", "n2", "waited", "caller continues"));
}

TEST_F(RunLoopTest, WaitingPosterIsReleasedWhenItsWorkIsDropped) {
    // -1 means the poster has not returned yet, 1 that its work ran and 0 that it was dropped.
    std::atomic<int> ran{-1};
    std::thread poster([&] { ran = RunLoop::main().performAndWait([] {}) ? 1 : 0; });
    // Drop the item without running it, whenever it arrives.
    while (ran.load() == -1) {
        // Repeated because the item may arrive after any single reset. The main loop is never run
        // here, so dropping the item is what releases the poster.
        loop().reset();
        std::this_thread::yield();
    }
    poster.join();
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(RunLoopTest, StopEndsTheInnermostRun) {
    // A stop takes effect once the current task returns: the second item stays queued, and a later
    // pass still runs it, so the stop does not carry over.
    loop().perform([&] {
        journal.add("task");
        loop().stop();
    });
    loop().perform([&] { journal.add("next pass"); });
    EXPECT_EQ(loop().run(platform::kDefaultRunLoopMode, platform::kDistantFuture), RunResult::Stopped);
    EXPECT_THAT(journal.items(), ElementsAre("task"));
    loop().runOnce();
    EXPECT_THAT(journal.items(), ElementsAre("task", "next pass"));

    // From another thread, while the loop waits.
    std::thread stopper([&] {
        // Makes sure the stop reaches a run that is already blocked.
        EXPECT_TRUE(clock.waitForWaiters(1));
        RunLoop::main().stop();
    });
    EXPECT_EQ(loop().run(platform::kDefaultRunLoopMode, platform::kDistantFuture), RunResult::Stopped);
    stopper.join();
}

TEST_F(RunLoopTest, BackgroundThreadLoopFollowsTheManualClock) {
    std::shared_ptr<RunLoop> workerLoop;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> ticks{0};
    auto worker = platform::startThread("timer worker", [&] {
        auto& own = RunLoop::current();
        EXPECT_FALSE(own.isCurrent() && platform::isMainThread());
        // Schedules on the calling thread's loop, so it must be called here and not from the
        // test's thread. It also gives the loop a date to wait for.
        Timer::scheduled(1s, true, [&](Timer&) { ++ticks; });
        {
            std::lock_guard<std::mutex> g(m);
            // Shared ownership keeps the loop object usable after its thread has ended, which the
            // checks at the end rely on.
            workerLoop = own.shared_from_this();
        }
        cv.notify_all();
        own.run();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers the case where the worker notified before this wait began.
        cv.wait(lock, [&] { return workerLoop != nullptr; });
    }
    // The main thread is not waiting on the clock here, so the one waiter is the worker, parked
    // until its timer's date at 1s.
    EXPECT_TRUE(clock.waitForWaiters(1));
    EXPECT_EQ(ticks.load(), 0);
    clock.advance(1s);
    // The worker reports back through the main loop, as components do.
    std::atomic<bool> reported{false};
    workerLoop->perform([&] { platform::performOnMainThread([&] { reported = true; }, false); });
    ASSERT_TRUE(loop().runUntil([&] { return reported.load(); }, 30s));
    EXPECT_EQ(ticks.load(), 1);

    // Ends the worker's run, which lets its function return and the join complete. After that the
    // loop refuses new work, and a waiting post returns false instead of blocking.
    workerLoop->stop();
    worker.join();
    EXPECT_FALSE(workerLoop->isAlive());
    EXPECT_FALSE(workerLoop->perform([] {}));
    EXPECT_FALSE(workerLoop->performAndWait([] {}));
}

TEST_F(RunLoopTest, SourcesFireOnlyInTheirModeAndAfterASignal) {
    int events = 0;
    auto source = platform::RunLoopSource::create([&] { ++events; });
    loop().addSource(source, "StreamMode");
    EXPECT_TRUE(loop().containsSource(source, "StreamMode"));

    EXPECT_FALSE(loop().runOnce("StreamMode"));
    std::thread reader([&] { source->signal(); });
    reader.join();
    // A pass in another mode does not use up the signal; it stays pending until the source's own
    // mode runs.
    EXPECT_FALSE(loop().runOnce());  // default mode: not served
    EXPECT_TRUE(source->isSignalled());
    EXPECT_EQ(loop().run("StreamMode", platform::kDistantFuture, true), RunResult::HandledSource);
    EXPECT_EQ(events, 1);

    // A pending signal has no effect once the source is removed from the mode.
    source->signal();
    loop().removeSource(source, "StreamMode");
    EXPECT_FALSE(loop().runOnce("StreamMode"));
    loop().addSource(source, "StreamMode");
    // Invalidating also takes the source out of the modes it was added to, so the event count
    // stays at 1.
    source->invalidate();
    EXPECT_FALSE(loop().runOnce("StreamMode"));
    EXPECT_FALSE(loop().containsSource(source, "StreamMode"));
    EXPECT_EQ(events, 1);
}

TEST_F(RunLoopTest, RunningAnotherThreadsLoopIsRefused) {
    // Starts as a different result, so the test fails if the thread never stores one. The refusal
    // comes at once, despite the distant limit.
    RunResult result = RunResult::Stopped;
    std::thread other([&] { result = RunLoop::main().run(platform::kDefaultRunLoopMode, platform::kDistantFuture); });
    other.join();
    EXPECT_EQ(result, RunResult::WrongThread);
}

// A thread that outlives a test (a network thread) may be parked on that
// test's manual clock when the clock goes; it carries on with the clock that
// is current afterwards.
TEST(RunLoopClockTest, LoopParkedOnAManualClockSurvivesTheClock) {
    std::shared_ptr<RunLoop> workerLoop;
    std::mutex m;
    std::condition_variable cv;
    // Held by pointers so that the test can destroy the clock while the worker is still parked on
    // it.
    auto manual = std::make_unique<ManualClock>();
    auto scope = std::make_unique<ScopedClock>(*manual);
    auto worker = platform::startThread("parked worker", [&] {
        auto& own = RunLoop::current();
        // Gives the loop a date to park on; the manual clock never reaches it.
        Timer::scheduled(10s, false, [](Timer&) {});
        {
            std::lock_guard<std::mutex> g(m);
            workerLoop = own.shared_from_this();
        }
        cv.notify_all();
        own.run();
    });
    EXPECT_TRUE(manual->waitForWaiters(1));
    // The scope goes first because it refers to the clock destroyed on the next line.
    scope.reset();
    manual.reset();

    std::atomic<bool> ran{false};
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return workerLoop != nullptr; });
    }
    // Returns true only if the worker woke and ran the closure, which shows that it left the
    // destroyed clock behind.
    EXPECT_TRUE(workerLoop->performAndWait([&] { ran = true; }));
    EXPECT_TRUE(ran.load());
    workerLoop->stop();
    worker.join();
}
