#include "platform/net/reachability_service.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/process_owners.h"
#include "platform/foundation/thread.h"
#include "tests/support/gate.h"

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

long listenersStartedAfter(std::uint64_t mark) {
    auto names = runningThreadsStartedAfter(mark);
    return std::count(names.begin(), names.end(), "network-change");
}

bool listenerStartedAfter(std::uint64_t mark) { return listenersStartedAfter(mark) > 0; }

}  // namespace

// The listening thread comes with the first watcher and goes with the last.
// A watcher whose thread the system refuses is still watching: the next
// watcher starts the thread for both.
TEST(ReachabilityService, AWatcherWhoseListeningThreadIsRefusedIsStillWatching) {
    auto previous = setReachabilityProvider(nullptr);
    auto provider = reachabilityProvider();  // a provider of its own: no listener yet
    const std::uint64_t beforeRefusal = threadStartMark();
    refuseNextThreadStarts(1);
    const std::uint64_t first = provider->watch([] {});
    refuseNextThreadStarts(0);
    EXPECT_FALSE(listenerStartedAfter(beforeRefusal)) << "the first watcher's listening thread was not refused";
    const std::uint64_t mark = threadStartMark();
    const std::uint64_t second = provider->watch([] {});
    EXPECT_TRUE(testsupport::eventually([&] { return listenerStartedAfter(mark); }))
        << "no listening thread for the second watcher";
    // A watcher that is not the last hands the thread nothing: there is no
    // end to wait for, and the thread must still be there.
    provider->unwatch(second);
    EXPECT_TRUE(listenerStartedAfter(mark)) << "the listening thread ended while a watcher was left";
    provider->unwatch(first);
    EXPECT_TRUE(testsupport::eventually([&] { return !listenerStartedAfter(mark); }))
        << "the listening thread outlived its last watcher";
    setReachabilityProvider(previous);
}

// A test that puts the system provider back (nullptr) makes a second one
// while the first may still be watched: the process stop ends the listening
// thread of each, not only of the newest.
TEST(ReachabilityService, TheProcessStopEndsTheListenerOfEverySystemProvider) {
    auto previous = setReachabilityProvider(nullptr);
    const std::uint64_t mark = threadStartMark();
    auto first = reachabilityProvider();
    const std::uint64_t a = first->watch([] {});
    setReachabilityProvider(nullptr);
    auto second = reachabilityProvider();
    ASSERT_NE(first, second);
    const std::uint64_t b = second->watch([] {});
    EXPECT_TRUE(testsupport::eventually([&] { return listenersStartedAfter(mark) == 2; }));
    // A listener the stop cuts short before it took the job it started for
    // starts again for it: the listeners from before the stop must be gone.
    const std::uint64_t beforeStop = threadStartMark();
    stopProcessOwners();
    EXPECT_EQ(listenersStartedAfter(mark) - listenersStartedAfter(beforeStop), 0)
        << "a listener was left running by the process stop";
    // Each last watcher that leaves hands its provider's listener a pass in
    // which it finds no watcher and ends.
    first->unwatch(a);
    second->unwatch(b);
    EXPECT_TRUE(testsupport::eventually([&] { return listenersStartedAfter(mark) == 0; }));
    setReachabilityProvider(previous);
}
