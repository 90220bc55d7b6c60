#include "platform/foundation/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "tests/support/gate.h"

using namespace std::chrono_literals;

TEST(ThreadTest, BackgroundThreadsAreNamedAndNotMain) {
    EXPECT_TRUE(platform::isMainThread());
    EXPECT_EQ(platform::currentThreadName(), "main");

    bool main = true;
    std::string name;
    auto t = platform::startThread("image download", [&] {
        main = platform::isMainThread();
        name = platform::currentThreadName();
    });
    EXPECT_EQ(t.name(), "image download");
    EXPECT_TRUE(t.join());
    EXPECT_FALSE(main);
    EXPECT_EQ(name, "image download");

    // A long UTF-8 name is kept whole here even though the system keeps less.
    std::string longName;
    platform::startThread("定位等待线程-location", [&] { longName = platform::currentThreadName(); }).join();
    EXPECT_EQ(longName, "定位等待线程-location");
}

TEST(ThreadTest, WaitForBackgroundThreadsSeesEveryRunningThread) {
    testsupport::Gate gate;
    auto a = platform::startThread("worker a", [&] { gate.pass(); });
    auto b = platform::startThread("worker b", [&] { gate.pass(); });
    b.detach();  // a detached thread is still waited for
    EXPECT_THAT(platform::runningBackgroundThreads(), testing::IsSupersetOf({"worker a", "worker b"}));
    EXPECT_FALSE(platform::waitForBackgroundThreads(1ms));

    gate.open();
    EXPECT_TRUE(platform::waitForBackgroundThreads());
    EXPECT_THAT(platform::runningBackgroundThreads(),
                testing::Not(testing::AnyOf(testing::Contains("worker a"), testing::Contains("worker b"))));
    EXPECT_TRUE(a.joinable());
}

TEST(ThreadTest, HandleJoinsOnDestructionAndOnReassignment) {
    std::atomic<int> finished{0};
    {
        auto t = platform::startThread("short", [&] { ++finished; });
        t = platform::startThread("second", [&] { ++finished; });  // joins "short" first
        EXPECT_GE(finished.load(), 1);
    }
    EXPECT_EQ(finished.load(), 2);
}

TEST(ThreadTest, AnEscapingExceptionEndsOnlyItsThread) {
    auto t = platform::startThread("thrower", [] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(t.join());
    EXPECT_TRUE(platform::waitForBackgroundThreads());
}

TEST(ThreadTest, AThreadCannotJoinItself) {
    platform::ThreadHandle self;
    std::mutex m;
    bool joined = true;
    {
        std::lock_guard<std::mutex> g(m);
        self = platform::startThread("self joiner", [&] {
            std::lock_guard<std::mutex> inner(m);
            joined = self.join();
        });
    }
    EXPECT_TRUE(self.join());
    EXPECT_FALSE(joined);
}

TEST(ThreadTest, AThreadWaitingForBackgroundThreadsDoesNotWaitForItself) {
    // Asked at once, before startThread has even returned to its caller.
    for (int i = 0; i < 50; ++i) {
        bool allEnded = false;
        platform::startThread("self waiter", [&] { allEnded = platform::waitForBackgroundThreads(2s); }).join();
        ASSERT_TRUE(allEnded) << "round " << i;
    }
}

TEST(ThreadTest, AThreadMayReplaceItsOwnHandle) {
    platform::ThreadHandle handle;
    std::mutex m;
    std::atomic<bool> replaced{false};
    {
        std::lock_guard<std::mutex> g(m);
        handle = platform::startThread("restarter", [&] {
            std::lock_guard<std::mutex> inner(m);
            handle = platform::startThread("successor", [&] { replaced = true; });
        });
    }
    EXPECT_TRUE(platform::waitForBackgroundThreads());
    EXPECT_TRUE(replaced.load());
    EXPECT_EQ(handle.name(), "successor");
    EXPECT_TRUE(handle.join());
}
