/*
 * Builds the surroundings of an analytics test in its constructor and undoes the process-wide
 * parts in its destructor. The endpoint and the fake network are in place before the controller,
 * the facade and the log manager are started over, so the new objects meet only this test's
 * settings. Those three are shared by the whole process, which is why tests reach the same objects
 * as the code under test. Log work may still be running when a call returns, so tests wait for the
 * manager before they read the stored log.
 */
#pragma once
// A fresh home, a local collector that "STAT_ENDPOINT" points at, the network
// on Wi-Fi, and the analytics singletons started over for each test.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "analytics/mob_stat.h"
#include "analytics/mob_stat_controller.h"
#include "analytics/mob_stat_log_manager.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/reachability_service.h"
#include "tests/support/temp_home.h"
#include "tools/analytics_collector/analytics_collector.h"

namespace analyticstest {

inline constexpr std::uint32_t kWifi = platform::kReachabilityReachable | platform::kReachabilityIsDirect;
inline constexpr std::uint32_t kCellular = platform::kReachabilityReachable | platform::kReachabilityIsWWAN;

class AnalyticsTest : public testsupport::TempHomeTest {
protected:
    AnalyticsTest() {
        std::string error;
        collector_ = collector::AnalyticsCollector::start({}, &error);
        EXPECT_TRUE(collector_) << error;
        std::string path = home_.file("overlay.strings");
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete when the bundle reads it.
        std::ofstream(path) << "\"STAT_ENDPOINT\" = \"" << collector_->endpoint() << "\";\n";
        EXPECT_TRUE(platform::Bundle::main().setStringsOverlay(path, &error)) << error;
        network_ = std::make_shared<platform::FakeReachabilityProvider>();
        network_->setFlags("0.0.0.0", kWifi);
        previousProvider_ = platform::setReachabilityProvider(network_);
        VururMobStatController::resetForTesting();
        VururMobStat::install(nullptr);
        stat_ = VururMobStat::defaultStat();
        manager().startOverForTesting();  // the manager outlives the home of the last test
        restartController();
        stat_->setChannelId("");
        stat_->setLogSendWifiOnly(false);
        // Strategy 0 sends at start, so a test that wants no upload has to choose another before
        // it starts.
        stat_->setLogStrategy(0);
        stat_->setLogSendInterval(1);
    }
    ~AnalyticsTest() override {
        // Has to come first: the members are destroyed only after this body, so pending work still
        // finds the collector and the fake network.
        manager().waitUntilIdle();
        VururMobStatController::resetForTesting();
        platform::setReachabilityProvider(previousProvider_);
    }

    // A controller as a new process would have it, behind the same facade.
    void restartController() {
        VururMobStatController::resetForTesting();
        VururMobStatController::sharedController()->setStatTracker(stat_);
    }

    static VururMobStatLogManager& manager() { return VururMobStatLogManager::sharedManager(); }
    static platform::Value storedLog() { return platform::UserDefaults::standard().objectForKey(kStatLogKey); }
    static platform::Value oldLogs() { return platform::UserDefaults::standard().objectForKey(kStatLogOldKey); }

    std::unique_ptr<collector::AnalyticsCollector> collector_;
    std::shared_ptr<platform::FakeReachabilityProvider> network_;
    std::shared_ptr<platform::ReachabilityProvider> previousProvider_;
    std::shared_ptr<VururMobStat> stat_;
};

}  // namespace analyticstest
