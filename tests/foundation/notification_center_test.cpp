/*
 * Checks how NotificationCenter delivers, follows the lifetime of owners and removes observers.
 * Callbacks append to a vector or raise a counter, and the tests can compare right after post()
 * because delivery is finished when it returns. A registration ends by its token, by its owner's
 * address or with its owner's death, and observerCount() shows how many are left. Most callbacks
 * capture locals of the test by reference, so no post may come after those locals are gone.
 */
#include "platform/foundation/notification_center.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::Notification;
using platform::NotificationCenter;
using platform::ObserverToken;
using testing::ElementsAre;

namespace {

// Records its own destruction in a flag that outlives it.
struct Screen {
    std::vector<std::string> heard;
    // Shared, so a test that copied the pointer can still read the flag once the Screen is freed.
    std::shared_ptr<std::atomic<bool>> destroyed = std::make_shared<std::atomic<bool>>(false);
    ~Screen() { *destroyed = true; }
};

}  // namespace

TEST(NotificationCenterTest, DeliversByNameAndSenderOnThePostingThread) {
    NotificationCenter center;
    // Only the addresses matter: both hold 0, yet they count as two different senders.
    const int engine = 0, other = 0;
    std::vector<std::string> heard;
    center.addObserver("locationUpdate", nullptr, [&](const Notification& n) { heard.push_back("any:" + n.name); });
    center.addObserver("locationUpdate", &engine, [&](const Notification&) { heard.push_back("engine only"); });
    center.addObserver("", nullptr, [&](const Notification& n) { heard.push_back("all:" + n.name); });

    center.post("locationUpdate");
    center.post("locationUpdate", &other);
    center.post("locationUpdate", &engine);
    center.post("NotificationEngineMessage");
    // The four posts make 2, 2, 3 and 1 calls. The engine-only observer answers just the third,
    // and within one post the calls follow the order of registration.
    EXPECT_THAT(
        heard, ElementsAre("any:locationUpdate", "all:locationUpdate",  //
                           "any:locationUpdate", "all:locationUpdate",  //
                           "any:locationUpdate", "engine only", "all:locationUpdate", "all:NotificationEngineMessage"));

    // User info arrives as posted; delivery happens before post() returns, on
    // the poster's thread.
    std::thread::id deliveredOn;
    platform::Value info = platform::Value::dictionary({{"code", 1}});
    center.addObserver("withInfo", nullptr, [&](const Notification& n) {
        deliveredOn = std::this_thread::get_id();
        EXPECT_EQ(n.userInfo["code"].intValue(), 1);
        EXPECT_EQ(n.object, &engine);
    });
    std::thread poster([&] { center.post("withInfo", &engine, info); });
    // Taken before join(), after which get_id() no longer names the thread.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(deliveredOn, posterId);
}

TEST(NotificationCenterTest, DestroyedOwnerIsNeverCalled) {
    NotificationCenter center;
    auto screen = std::make_shared<Screen>();
    auto destroyed = screen->destroyed;
    // The callback gets its owner as a reference. If it captured the shared_ptr by value, the
    // registration itself would keep the Screen alive and the reset below would destroy nothing.
    center.addObserver<Screen>(screen, "locationUpdate", nullptr, [&](Screen& s, const Notification& n) {
        EXPECT_FALSE(destroyed->load());
        s.heard.push_back(n.name);
    });
    center.post("locationUpdate");
    EXPECT_THAT(screen->heard, ElementsAre("locationUpdate"));
    EXPECT_EQ(center.observerCount(), 1u);

    screen.reset();
    EXPECT_TRUE(destroyed->load());
    // The count falls with the owner's death alone, with no removal and no post in between.
    EXPECT_EQ(center.observerCount(), 0u);
    center.post("locationUpdate");  // must not reach the freed screen (ASan would tell)
}

TEST(NotificationCenterTest, OwnerStaysAliveWhileItsCallbackRuns) {
    NotificationCenter center;
    auto screen = std::make_shared<Screen>();
    auto destroyed = screen->destroyed;
    center.addObserver<Screen>(screen, "close", nullptr, [&](Screen& s, const Notification&) {
        // From here only the reference held for the delivery keeps the Screen alive, so s stays
        // valid to the end of the callback and the flag turns true by the time post() returns.
        screen.reset();  // the last outside reference goes during the callback
        EXPECT_FALSE(destroyed->load());
        s.heard.push_back("still here");
    });
    center.post("close");
    EXPECT_TRUE(destroyed->load());
}

TEST(NotificationCenterTest, RemovalByTokenAndByOwner) {
    NotificationCenter center;
    const int sender = 0;
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> heard;
    ObserverToken block = center.addObserver("a", nullptr, [&](const Notification&) { heard.push_back("block"); });
    center.addObserver(std::weak_ptr<const void>(owner), "a", nullptr,
                       [&](const Notification&) { heard.push_back("owner a"); });
    center.addObserver(std::weak_ptr<const void>(owner), "b", &sender,
                       [&](const Notification&) { heard.push_back("owner b"); });
    center.addObserver(std::weak_ptr<const void>(owner), "c", nullptr,
                       [&](const Notification&) { heard.push_back("owner c"); });

    center.removeObserver(block);
    // Owner, name and sender together pick out one registration: the same owner's "a" and "c" stay
    // and are heard below.
    center.removeObserver(owner.get(), "b", &sender);
    center.post("a");
    center.post("b", &sender);
    center.post("c");
    EXPECT_THAT(heard, ElementsAre("owner a", "owner c"));

    // With the owner alone, both registrations it has left go at once.
    center.removeObserver(static_cast<const void*>(owner.get()));
    EXPECT_EQ(center.observerCount(), 0u);
    EXPECT_FALSE(center.addObserver("x", nullptr, nullptr));  // no callback, no registration
}

TEST(NotificationCenterTest, RemovalAndAdditionDuringDelivery) {
    NotificationCenter center;
    std::vector<std::string> heard;
    // Declared before the callbacks because the first one captures both by reference. It reads
    // them only during a post, when both have been assigned.
    ObserverToken second;
    ObserverToken self;
    self = center.addObserver("n", nullptr, [&](const Notification&) {
        heard.push_back("first");
        // The callback goes on using its captures after this line, so its closure has to survive
        // its own removal until the call returns.
        center.removeObserver(self);    // removes itself
        center.removeObserver(second);  // and the next one, before it is called
        center.addObserver("n", nullptr, [&](const Notification&) { heard.push_back("added"); });
    });
    second = center.addObserver("n", nullptr, [&](const Notification&) { heard.push_back("second"); });

    center.post("n");
    EXPECT_THAT(heard, ElementsAre("first"));  // an observer added now waits for the next post
    center.post("n");
    // The second post finds only "added": the first observer removed itself and "second" during
    // the first post. Having run once, the first observer added just one new callback.
    EXPECT_THAT(heard, ElementsAre("first", "added"));
}

// Posting, adding and removing from several threads at once, with owners
// dying concurrently: must be clean under the sanitizers and never call a
// destroyed owner.
TEST(NotificationCenterTest, ConcurrentPostAddRemove) {
    NotificationCenter center;
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    constexpr int kRounds = 300;

    std::vector<std::thread> threads;
    // Threads 0 and 1 post until told to stop; threads 2 and 3 add and remove. The joins below
    // rely on this order.
    for (int p = 0; p < 2; ++p) {
        threads.emplace_back([&] {
            while (!stop.load()) center.post("tick");
        });
    }
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto owner = std::make_shared<Screen>();
                center.addObserver<Screen>(owner, "tick", nullptr,
                                           [&calls, destroyed = owner->destroyed](Screen&, const Notification&) {
                                               EXPECT_FALSE(destroyed->load());
                                               calls.fetch_add(1, std::memory_order_relaxed);
                                           });
                auto token = center.addObserver("tick", nullptr, [&](const Notification&) { calls.fetch_add(1); });
                // Odd rounds remove by owner, even rounds leave it to the owner's death, so each
                // adding thread takes both ways 150 times in its 300 rounds.
                if (i % 2) center.removeObserver(owner.get());
                center.removeObserver(token);
                owner.reset();
            }
        });
    }
    // The adding threads are joined before stop is set, so posts keep coming through all their
    // rounds. Joining a posting thread first would hang, as it loops until stop is true.
    threads[2].join();
    threads[3].join();
    stop = true;
    threads[0].join();
    threads[1].join();
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenterTest, DefaultCenterIsOneForTheProcess) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
}
