#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/http_request.h"
#include "net/http_request_throttle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/network_activity_indicator.h"
#include "platform/foundation/run_loop.h"
#include "platform/net/reachability_service.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/temp_home.h"
#include "tests/support/url.h"

using fakes::FakeReply;
using fakes::HttpFake;
using platform::fromSeconds;

using testsupport::u;

namespace {

// Seconds from `t0` to the wake-up time (nothing when none is set).
std::optional<double> wakeUpAfter(platform::TimePoint t0) {
    auto w = NetHTTPRequest::throttleWakeUpTime();
    if (!w) return std::nullopt;
    return platform::toSeconds(*w - t0);
}

class ThrottleTest : public testsupport::TempHomeTest {
protected:
    void SetUp() override { netResetBandwidthThrottling(); }
    void TearDown() override {
        netResetBandwidthThrottling();
        fake_.stop();
        platform::setReachabilityProvider(nullptr);
    }
    HttpFake fake_;
};

// Real time, for what the network thread does while the manual clock stands still.
bool waitReal(const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A reply held back until the test lets it go (let go at the latest when the gate goes).
class ThrottleGate {
public:
    ~ThrottleGate() { open(); }
    FakeReply pass(FakeReply reply) {
        std::unique_lock lock(m_);
        arrived_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        return reply;
    }
    bool waitForArrival() {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool arrived_ = false, open_ = false;
};

}  // namespace

TEST_F(ThrottleTest, BudgetPerSecondOnTheManualClock) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    NetHTTPRequest::setMaxBandwidthPerSecond(10000);
    EXPECT_TRUE(NetHTTPRequest::isBandwidthThrottled());
    const auto t0 = platform::now();
    struct Step {
        double at;           // seconds since t0
        unsigned long read;  // bytes read just before measuring
        unsigned long average;
        std::optional<double> wakeUp;  // seconds since t0
    } steps[] = {
        {0.0, 0, 0, std::nullopt},                        // the first measurement opens the first second
        {0.2, 15000, 0, 1.5},                             // 5,000 over: half a second after the end of that second
        {1.0, 0, 7500, 1.5},                              // the second closes: history 0, 15,000
        {1.5, 5000, 7500, 1.5},    {2.0, 0, 6666, 1.5},   // 0, 15,000, 5,000
        {3.0, 0, 0, 1.5},                                 // a second without traffic starts the history again
        {3.5, 12000, 0, 4.2},      {5.7, 0, 12000, 4.2},  // late: the seconds missed push out older entries
        {6.5, 10000, 12000, 4.2},                         // exactly the budget is not over it
        {6.7, 0, 11000, 4.2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at);
        clock.advanceTo(t0 + fromSeconds(s.at));
        NetHTTPRequest::incrementBandwidthUsedInLastSecond(s.read);
        NetHTTPRequest::measureBandwidthUsage();
        EXPECT_EQ(NetHTTPRequest::averageBandwidthUsedPerSecond(), s.average);
        auto wake = wakeUpAfter(t0);
        ASSERT_EQ(wake.has_value(), s.wakeUp.has_value());
        if (wake) {
            EXPECT_NEAR(*wake, *s.wakeUp, 1e-6);
        }
    }

    NetHTTPRequest::setMaxBandwidthPerSecond(0);
    EXPECT_FALSE(NetHTTPRequest::isBandwidthThrottled());
}

TEST_F(ThrottleTest, UploadsReadAQuarterOfTheBudgetAndNothingOnceItIsSpent) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    NetHTTPRequest::setMaxBandwidthPerSecond(10000);
    NetHTTPRequest::measureBandwidthUsage();
    const auto t0 = platform::now();
    struct Step {
        unsigned long used, allowance;
        bool wakeUpSet;
    } steps[] = {
        {0, 2500, false},  // start of a second
        {7000, 2500, false},
        {1000, 2000, false},  // what is left of the budget
        {2000, 0, true},      // spent: wait for the end of the second
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.used);
        NetHTTPRequest::incrementBandwidthUsedInLastSecond(s.used);
        EXPECT_EQ(NetHTTPRequest::maxUploadReadLength(), s.allowance);
        EXPECT_EQ(NetHTTPRequest::throttleWakeUpTime().has_value(), s.wakeUpSet);
    }
    EXPECT_NEAR(*wakeUpAfter(t0), 1.0, 1e-6);
    clock.advance(fromSeconds(1));
    NetHTTPRequest::measureBandwidthUsage();
    EXPECT_EQ(NetHTTPRequest::maxUploadReadLength(), 2500u) << "a new second, a new budget";

    NetHTTPRequest::setMaxBandwidthPerSecond(0);
    EXPECT_EQ(NetHTTPRequest::maxUploadReadLength(), 0u);
}

TEST_F(ThrottleTest, CarrierNetworkLimitFollowsReachabilityChanges) {
    auto provider = std::make_shared<platform::FakeReachabilityProvider>();
    platform::setReachabilityProvider(provider);
    const std::uint32_t wifi = platform::kReachabilityReachable;
    const std::uint32_t wwan = platform::kReachabilityReachable | platform::kReachabilityIsWWAN;
    provider->setFlags("0.0.0.0", wifi);

    NetHTTPRequest::setShouldThrottleBandwidthForWWAN(true);
    EXPECT_EQ(NetHTTPRequest::maxBandwidthPerSecond(), NetHTTPRequest::kWWANBandwidthLimit);
    EXPECT_FALSE(NetHTTPRequest::isBandwidthThrottled()) << "on Wi-Fi no limit applies";

    auto& main = platform::RunLoop::main();
    provider->setFlags("0.0.0.0", wwan);
    provider->announceChange();
    EXPECT_TRUE(main.runUntil([] { return NetHTTPRequest::isBandwidthThrottled(); }, std::chrono::seconds(5)));
    EXPECT_EQ(NetHTTPRequest::maxBandwidthPerSecond(), 14800u);

    provider->setFlags("0.0.0.0", wifi);
    provider->announceChange();
    EXPECT_TRUE(main.runUntil([] { return !NetHTTPRequest::isBandwidthThrottled(); }, std::chrono::seconds(5)));

    // Switched off: no limit, and later changes are no longer heard.
    provider->setFlags("0.0.0.0", wwan);
    NetHTTPRequest::setShouldThrottleBandwidthForWWAN(false);
    provider->announceChange();
    for (int i = 0; i < 5; ++i) main.runOnce();
    EXPECT_FALSE(NetHTTPRequest::isBandwidthThrottled());
    EXPECT_EQ(NetHTTPRequest::maxBandwidthPerSecond(), 0u);

    // Switched on while already on the carrier network: throttled at once.
    NetHTTPRequest::setShouldThrottleBandwidthForWWAN(true);
    EXPECT_TRUE(NetHTTPRequest::isBandwidthThrottled());
}

// The clock stands still while the request reads: once it has spent the
// second's budget it stays off the loop, and only moving the clock past its
// wake-up time lets it read on.
TEST_F(ThrottleTest, AThrottledDownloadReadsOneBudgetPerSecond) {
    const std::string body(30000, 'q');
    fake_.route("/big", FakeReply::text(body));
    ASSERT_TRUE(waitReal([] { return !NetHTTPRequest::isNetworkInUse(); })) << "no other connection runs";
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    NetHTTPRequest::setMaxBandwidthPerSecond(10000);

    const auto start = platform::now();
    auto r = NetHTTPRequest::requestWithURL(u(fake_.url("/big")));
    r->startAsynchronous();
    std::vector<unsigned long long> heldAt;
    unsigned long long before = 0;
    while (!r->isFinished() && heldAt.size() < 10) {
        ASSERT_TRUE(waitReal([&] {
            // Held: off the loop until a wake-up time still to come (a stream that
            // ends is off the loop for a moment too, before the request finishes).
            auto wakeUp = NetHTTPRequest::throttleWakeUpTime();
            return r->isFinished() || (r->totalBytesRead() > before && !NetHTTPRequest::isNetworkInUse() && wakeUp &&
                                       *wakeUp > platform::now());
        })) << r->totalBytesRead()
            << " in use " << NetHTTPRequest::isNetworkInUse() << " used " << NetHTTPRequest::bandwidthUsedInLastSecond()
            << " held " << heldAt.size();
        if (r->isFinished()) break;
        before = r->totalBytesRead();
        heldAt.push_back(before);
        auto wakeUp = NetHTTPRequest::throttleWakeUpTime();
        ASSERT_TRUE(wakeUp);
        ASSERT_GT(*wakeUp, platform::now());
        clock.advanceTo(*wakeUp + fromSeconds(0.25));  // the first status check after it
    }
    const double took = platform::toSeconds(platform::now() - start);
    ASSERT_TRUE(r->isFinished());
    ASSERT_EQ(r->error(), nullptr) << "time spent held back never counts towards the time-out";
    EXPECT_EQ(r->responseString(), body);
    EXPECT_EQ(heldAt.size(), 2u) << "30,000 bytes at 10,000 a second";
    EXPECT_GT(took, 2.0);
    EXPECT_LT(took, 3.0);
    unsigned long long previous = 0;
    for (auto held : heldAt) {
        EXPECT_GE(held - previous, 10000u);
        EXPECT_LE(held - previous, 10000u + 2500u + 16u) << "one budget (and the read that opened it) a second";
        previous = held;
    }
}

TEST_F(ThrottleTest, TheActivityIndicatorHidesHalfASecondAfterTheLastConnection) {
    using platform::NetworkActivityIndicator;
    ASSERT_TRUE(waitReal([] { return !NetHTTPRequest::isNetworkInUse(); })) << "no other connection runs";
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    auto& main = platform::RunLoop::main();
    NetHTTPRequest::setShouldUpdateNetworkActivityIndicator(true);
    NetworkActivityIndicator::setVisible(false);

    ThrottleGate gate;
    fake_.route("/a", FakeReply::text("a"));
    fake_.route("/hold", [&](const fakes::RecordedRequest&) { return gate.pass(FakeReply::text("held")); });
    auto start = [&](const std::string& path, bool& done) {
        auto r = NetHTTPRequest::requestWithURL(u(fake_.url(path)));
        r->setCompletionBlock([&done] { done = true; });
        r->startAsynchronous();
        return r;
    };
    auto finish = [&](bool& done) { return main.runUntil([&] { return done; }, std::chrono::seconds(5)); };

    // The next connection starts before the hide and is still running when it comes.
    bool aDone = false, bDone = false;
    start("/a", aDone);
    ASSERT_TRUE(finish(aDone));
    EXPECT_TRUE(NetworkActivityIndicator::isVisible());
    const auto hides = NetworkActivityIndicator::timesHidden();
    main.runFor(fromSeconds(0.3));
    EXPECT_TRUE(NetworkActivityIndicator::isVisible());
    start("/hold", bDone);
    ASSERT_TRUE(gate.waitForArrival());
    EXPECT_TRUE(NetHTTPRequest::isNetworkInUse());
    main.runFor(fromSeconds(0.3));
    EXPECT_TRUE(NetworkActivityIndicator::isVisible());
    gate.open();
    ASSERT_TRUE(finish(bDone));
    main.runFor(fromSeconds(0.45));
    EXPECT_TRUE(NetworkActivityIndicator::isVisible());
    main.runFor(fromSeconds(0.05));
    EXPECT_FALSE(NetworkActivityIndicator::isVisible()) << "half a second after the last connection";
    EXPECT_EQ(NetworkActivityIndicator::timesHidden(), hides + 1) << "and never in between";

    // The next connection starts and ends within the delay: the hide waits for its end.
    bool cDone = false, dDone = false;
    start("/a", cDone);
    ASSERT_TRUE(finish(cDone));
    main.runFor(fromSeconds(0.2));
    start("/a", dDone);
    ASSERT_TRUE(finish(dDone));
    main.runFor(fromSeconds(0.4));  // past the first connection's half second
    EXPECT_TRUE(NetworkActivityIndicator::isVisible());
    main.runFor(fromSeconds(0.1));
    EXPECT_FALSE(NetworkActivityIndicator::isVisible());
    EXPECT_EQ(NetworkActivityIndicator::timesHidden(), hides + 2);

    // Not updated when asked not to.
    NetHTTPRequest::setShouldUpdateNetworkActivityIndicator(false);
    bool eDone = false;
    start("/a", eDone);
    ASSERT_TRUE(finish(eDone));
    EXPECT_FALSE(NetworkActivityIndicator::isVisible());
    NetHTTPRequest::setShouldUpdateNetworkActivityIndicator(true);
}
