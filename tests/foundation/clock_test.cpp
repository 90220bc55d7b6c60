#include "platform/foundation/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/foundation/process_owners.h"
#include "platform/foundation/thread.h"

using namespace std::chrono_literals;
using platform::Duration;
using platform::ManualClock;
using platform::ScopedClock;
using platform::TimePoint;

TEST(ClockTest, ManualTimeMovesOnlyWhenAdvanced) {
    ManualClock clock;
    const TimePoint t0 = clock.now();
    const auto w0 = clock.wallNow();
    EXPECT_EQ(clock.now(), t0);

    clock.advance(1500ms);
    EXPECT_EQ(clock.now() - t0, 1500ms);
    EXPECT_EQ(clock.wallNow() - w0, 1500ms);

    clock.advance(-5s);  // time never runs backwards
    clock.advanceTo(t0);
    EXPECT_EQ(clock.now() - t0, 1500ms);

    // The phone's date can jump without monotonic time moving.
    clock.setWallTime(w0 - 24h);
    EXPECT_EQ(clock.wallNow(), w0 - 24h);
    EXPECT_EQ(clock.now() - t0, 1500ms);
}

TEST(ClockTest, ScopedClockReplacesAndRestoresTheCurrentClock) {
    ManualClock manual;
    {
        ScopedClock scope(manual);
        EXPECT_EQ(&platform::clock(), &manual);
        const TimePoint before = platform::now();
        manual.advance(10s);
        EXPECT_EQ(platform::now() - before, 10s);
    }
    EXPECT_EQ(&platform::clock(), &platform::RealClock::instance());
}

// A thread of a process-wide owner (a network thread) may be inside a call on
// a test's clock, holding it, when the test ends: the owners' threads end
// before the clock that was installed can go.
TEST(ClockTest, AnOwnersThreadReadingTheClockEndsBeforeTheClockGoes) {
    struct Reader {
        std::mutex mutex;
        platform::ThreadHandle thread;
        std::atomic<bool> ending{false};
        std::atomic<bool> reading{false};
    };
    auto reader = std::make_shared<Reader>();
    platform::registerProcessOwner("test.clock-reader", [reader] {
        platform::ThreadHandle thread;
        {
            std::lock_guard lock(reader->mutex);
            thread = std::move(reader->thread);
        }
        reader->ending = true;
        if (thread.joinable()) thread.join();
    });
    {
        auto manual = std::make_unique<ManualClock>();
        ScopedClock scope(*manual);
        {
            std::lock_guard lock(reader->mutex);
            reader->thread = platform::startThread("test.clock-reader", [reader] {
                platform::Clock& held = platform::clock();
                while (!reader->ending) {
                    (void)held.now();
                    reader->reading = true;
                }
            });
        }
        while (!reader->reading) std::this_thread::yield();
        // The scope ends first, then the clock.
    }
    EXPECT_TRUE(reader->ending.load()) << "the clock went while an owner's thread still read it";
    platform::registerProcessOwner("test.clock-reader", nullptr);
}

TEST(ClockTest, AddSaturatingNeverOverflows) {
    const TimePoint t = platform::RealClock::instance().now();
    EXPECT_EQ(platform::addSaturating(t, Duration::max()), platform::kDistantFuture);
    EXPECT_EQ(platform::addSaturating(platform::kDistantFuture, 1s), platform::kDistantFuture);
    EXPECT_EQ(platform::addSaturating(t, 2s), t + 2s);
    EXPECT_EQ(platform::fromSeconds(0.25), 250ms);
    EXPECT_DOUBLE_EQ(platform::toSeconds(1500ms), 1.5);
}

// A sleeper on the manual clock wakes only once time has passed its deadline.
TEST(ClockTest, ManualSleepWakesOnlyPastItsDeadline) {
    ManualClock clock;
    ScopedClock scope(clock);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        platform::sleepFor(5s);
        woke = true;
    });
    EXPECT_TRUE(clock.waitForWaiters(1));
    clock.advance(4s);
    // Still registered as a waiter: the early advance did not release it.
    EXPECT_TRUE(clock.waitForWaiters(1));
    EXPECT_FALSE(woke.load());
    clock.advance(1s);
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(clock.waiters(), 0u);
}

TEST(ClockTest, ManualWaitEndsByNotifyOrByDeadline) {
    ManualClock clock;
    ScopedClock scope(clock);
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;

    // Notified before the deadline: returns true with no time passing.
    std::thread notifier([&] {
        EXPECT_TRUE(clock.waitForWaiters(1));
        {
            std::lock_guard<std::mutex> g(m);
            ready = true;
        }
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        const TimePoint start = clock.now();
        EXPECT_TRUE(platform::waitFor(cv, lock, 30s, [&] { return ready; }));
        EXPECT_EQ(clock.now(), start);
        EXPECT_TRUE(lock.owns_lock());
    }
    notifier.join();

    // Nobody notifies: only advancing past the deadline ends the wait.
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = platform::waitFor(cv, lock, 2s, [] { return false; }) ? 1 : 0;
    });
    EXPECT_TRUE(clock.waitForWaiters(1));
    clock.advance(2s);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(ClockTest, RealClockWaitWithPastDeadlineReturnsAtOnce) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    auto& real = platform::RealClock::instance();
    EXPECT_FALSE(real.waitUntil(cv, lock, real.now() - 1s, [] { return false; }));
    EXPECT_TRUE(real.waitUntil(cv, lock, real.now() - 1s, [] { return true; }));
}
