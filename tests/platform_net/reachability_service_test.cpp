#include "platform/net/reachability_service.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/thread.h"
#include "tests/support/gate.h"
#include "tests/support/refused_threads.h"

using namespace platform;

TEST(ReachabilityService, LoopbackIsReachableLocalAndDirect) {
    auto provider = reachabilityProvider();
    ReachabilityTarget loopback;
    loopback.isAddress = true;
    loopback.address = htonl(INADDR_LOOPBACK);
    auto flags = provider->flags(loopback);
    ASSERT_TRUE(flags);
    EXPECT_TRUE(*flags & kReachabilityReachable);
    EXPECT_TRUE(*flags & kReachabilityIsLocalAddress);
    EXPECT_FALSE(*flags & kReachabilityIsWWAN);
    EXPECT_EQ(dottedAddress(loopback.address), "127.0.0.1");
}

TEST(ReachabilityService, FakeProviderReportsWhatWasSetAndAnnouncesChanges) {
    auto fake = std::make_shared<FakeReachabilityProvider>();
    auto previous = setReachabilityProvider(fake);
    fake->setFlags("shop.example", 0x2);
    ReachabilityTarget host;
    host.hostName = "shop.example";
    EXPECT_EQ(reachabilityProvider()->flags(host), 0x2u);
    host.hostName = "unknown.example";
    EXPECT_FALSE(reachabilityProvider()->flags(host));
    int changes = 0;
    auto id = fake->watch([&] { ++changes; });
    fake->announceChange();
    fake->unwatch(id);
    fake->announceChange();
    EXPECT_EQ(changes, 1);
    setReachabilityProvider(previous);
}

// Watchers come and go on several threads at once (each reachability object
// watches from the thread that schedules it): the listening thread must be
// started and stopped exactly once per first and last watcher, never stopped
// under a watcher that has just arrived, and never left waiting on a wake-up
// meant for another listening thread.
TEST(ReachabilityService, WatchersComingAndGoingOnSeveralThreadsNeverHang) {
    auto previous = setReachabilityProvider(nullptr);
    auto provider = reachabilityProvider();
    constexpr int kThreads = 3;
    constexpr int kRounds = 300;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread churn([provider, done] {
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([provider] {
                for (int i = 0; i < kRounds; ++i) provider->unwatch(provider->watch([] {}));
            });
        }
        for (auto& w : workers) w.join();
        done->set_value();
    });
    bool ended = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (ended)
        churn.join();
    else
        churn.detach();  // a hung join cannot be undone; the failure below is what matters
    EXPECT_TRUE(ended) << "watch/unwatch on several threads hung";
    setReachabilityProvider(previous);
}

namespace {

bool listenerStartedAfter(std::uint64_t mark) {
    auto names = runningThreadsStartedAfter(mark);
    return std::find(names.begin(), names.end(), "network-change") != names.end();
}

}  // namespace

// The listening thread comes with the first watcher and goes with the last.
// A watcher whose thread the system refuses is still watching: the next
// watcher starts the thread for both. In a child: a refused thread stays in
// the registry of running threads.
TEST(ReachabilityService, AWatcherWhoseListeningThreadIsRefusedIsStillWatching) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto provider = reachabilityProvider();
            std::uint64_t first = 0;
            {
                testsupport::RefusedThreads refusing;
                first = provider->watch([] {});
            }
            const std::uint64_t mark = threadStartMark();
            const std::uint64_t second = provider->watch([] {});
            if (!testsupport::eventually([&] { return listenerStartedAfter(mark); })) {
                std::fprintf(stderr, "no listening thread for the second watcher\n");
                std::_Exit(1);
            }
            provider->unwatch(second);
            if (!listenerStartedAfter(mark)) {
                std::fprintf(stderr, "the listening thread ended while a watcher was left\n");
                std::_Exit(2);
            }
            provider->unwatch(first);
            if (!testsupport::eventually([&] { return !listenerStartedAfter(mark); })) {
                std::fprintf(stderr, "the listening thread outlived its last watcher\n");
                std::_Exit(3);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
