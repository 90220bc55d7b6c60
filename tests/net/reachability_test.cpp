/*
 * Checks how reachability objects turn the flag words of a provider into a network status, and how
 * a change reaches observers. A fake provider stands in for the network, so each test decides
 * which flags a host or address reports. Queries are answered straight from the provider, while
 * change announcements travel through a run loop and the notification center. The provider is
 * process-wide state, so the fixture swaps it in before a test and puts the old one back
 * afterwards.
 */
#include "net/reachability.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"

using namespace platform;

class ReachabilityTest : public ::testing::Test {
protected:
    // The setter hands back the provider it replaces, which TearDown needs to undo the swap.
    void SetUp() override { previous_ = setReachabilityProvider(fake_); }
    void TearDown() override { setReachabilityProvider(previous_); }
    std::shared_ptr<FakeReachabilityProvider> fake_ = std::make_shared<FakeReachabilityProvider>();
    std::shared_ptr<ReachabilityProvider> previous_;
};

TEST_F(ReachabilityTest, StatusFromFlags) {
    auto host = Reachability::reachabilityWithHostName("shop.example");
    auto wifi = Reachability::reachabilityForLocalWiFi();
    // Pairs of rows isolate single bits. 0x3 is reachable but 0x7 is not, so adding 0x4 takes
    // reachability away; 0xE has it again because 0x8 is set too. 0x40000 turns the host answer to
    // WWAN even where 0x7 alone would be unreachable. The local Wi-Fi object answers reachable
    // just in the two rows that contain 0x20000.
    struct Case {
        std::uint32_t flags;
        NetworkStatus host;
        NetworkStatus wifi;
    } cases[] = {
        {0x0, NotReachable, NotReachable},
        {0x2, ReachableViaWiFi, NotReachable},
        {0x40002, ReachableViaWWAN, NotReachable},
        {0x40007, ReachableViaWWAN, NotReachable},
        {0x10002, ReachableViaWiFi, NotReachable},
        {0x7, NotReachable, NotReachable},
        {0x3, ReachableViaWiFi, NotReachable},
        {0xE, ReachableViaWiFi, NotReachable},
        {0xA, NotReachable, NotReachable},
        {0x20002, ReachableViaWiFi, ReachableViaWiFi},
        {0x6000F, ReachableViaWWAN, ReachableViaWiFi},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host->networkStatusForFlags(c.flags), c.host) << std::hex << c.flags;
        EXPECT_EQ(wifi->networkStatusForFlags(c.flags), c.wifi) << std::hex << c.flags;
    }
}

TEST_F(ReachabilityTest, QueriesAskTheProviderEveryTime) {
    auto host = Reachability::reachabilityWithHostName("shop.example");
    EXPECT_EQ(host->currentReachabilityStatus(), NotReachable) << "a failed query counts as unreachable";
    EXPECT_FALSE(host->isReachable());
    EXPECT_FALSE(host->isConnectionRequired());
    fake_->setFlags("shop.example", 0x4000E);
    EXPECT_TRUE(host->isReachableViaWWAN());
    EXPECT_TRUE(host->isConnectionRequired());
    EXPECT_TRUE(host->isConnectionOnDemand());
    EXPECT_FALSE(host->isInterventionRequired());
    EXPECT_EQ(host->reachabilityFlags(), 0x4000Eu);

    auto internet = Reachability::reachabilityForInternetConnection();
    EXPECT_EQ(internet->key(), "InternetConnection");
    // The provider is asked under the zero address, although the object's own key is a different
    // word.
    fake_->setFlags("0.0.0.0", 0x2);
    EXPECT_TRUE(internet->isReachableViaWiFi());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &a.sin_addr);
    EXPECT_EQ(Reachability::reachabilityWithAddress(a)->key(), "10.1.2.3");
    EXPECT_TRUE(*Reachability::reachabilityWithHostName("x.example") ==
                *Reachability::reachabilityWithHostName("x.example"));
    EXPECT_EQ(Reachability::reachabilityWithHostName(""), nullptr);
}

TEST_F(ReachabilityTest, NotifierPostsOnTheStartingLoop) {
    auto host = Reachability::reachabilityWithHostName("shop.example");
    int posted = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(kReachabilityChangedNotification, host.get(),
                                                                 [&](const Notification&) { ++posted; });
    ASSERT_TRUE(host->startNotifier());
    fake_->announceChange();
    EXPECT_EQ(posted, 0) << "posted on the loop, not inside the provider's callback";
    EXPECT_TRUE(RunLoop::current().runUntil([&] { return posted == 1; }, std::chrono::seconds(5)));
    host->stopNotifier();
    fake_->announceChange();
    // Gives the loop a turn, so that a notification wrongly queued after stopping would be counted
    // before the check.
    RunLoop::current().runOnce();
    EXPECT_EQ(posted, 1);
    NotificationCenter::defaultCenter().removeObserver(token);
}
