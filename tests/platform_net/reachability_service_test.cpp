#include "platform/net/reachability_service.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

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
