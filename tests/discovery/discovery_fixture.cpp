/*
 * Sets up the state the discovery tests share, drives the app to its home list and takes
 * everything down again. startService brings up a community service and lays its strings over the
 * main bundle's; launchToHome starts one if the test has not, then creates the delegate and runs
 * the main loop until the list has loaded. The other helpers move that running app on or read back
 * the requests service_ recorded. A test with its own fixtures or strings therefore has to call
 * startService before launchToHome.
 */
#include "tests/discovery/discovery_fixture.h"

#include "Classes/discovery/discovery_screens.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/outline.h"

namespace discoverytest {

DiscoveryTest::DiscoveryTest() {
    discovery::registerScreens();
    VoiceInputServices::install(voice_);
}

// The application and the main run loop are reset while app_ and service_ still exist, so work
// left over from a test does not meet a destroyed delegate. service_ is null when a test never
// started one.
DiscoveryTest::~DiscoveryTest() {
    platform::Application::resetForTesting();
    platform::RunLoop::main().reset();
    app_.reset();
    if (service_) service_->stop();
    VoiceInputServices::install(nullptr);
    discovery::unregisterScreens();
}

void DiscoveryTest::startService(const std::string& fixturesJson) {
    community::CommunityService::Options options;
    options.fixturesJson = fixturesJson;
    std::string error;
    service_ = community::CommunityService::start(options, &error);
    ASSERT_TRUE(service_) << error;
    std::string overlay = home_.file("community.strings");
    ASSERT_TRUE(service_->writeStringsOverlay(overlay, &error)) << error;
    ASSERT_TRUE(platform::Bundle::main().setStringsOverlay(overlay, &error)) << error;
}

std::shared_ptr<NearViewController> DiscoveryTest::launchToHome() {
    if (!service_) startService();
    app_ = std::make_shared<CorvaneAppDelegate>();
    platform::Application::shared().setDelegate(app_);
    platform::Application::shared().launch();
    if (MapServices::current()) {
        // With a map the splash waits, checking once a second on its own
        // thread, until locating is done: it ends here without a fix. The
        // second is advanced once that thread waits for it (another thread's
        // wait would let the advance pass before the check is set).
        EXPECT_TRUE(
            pump([&] { return app_->mainViewConroller() != nullptr || clock_.waitersNamed("splash-wait") > 0; }));
        // Set before the clock moves: the splash thread looks at the flag when its wait ends, and
        // the clock is advanced here for a single check.
        app_->setLocationServiceFlg(true);
        if (!app_->mainViewConroller()) clock_.advance(platform::fromSeconds(1));
    }
    EXPECT_TRUE(pump([&] { return app_->mainViewConroller() != nullptr; }));
    auto near = topAs<NearViewController>();
    EXPECT_TRUE(near) << driver_.describe();
    if (near) {
        EXPECT_TRUE(settle(near));
        // The first run's help covers the screen until it is tapped away.
        if (auto help = near->helpButton(); help && dismissHelp_) {
            EXPECT_TRUE(driver_.tap(help));
        }
    }
    return near;
}

std::shared_ptr<platform::ViewController> DiscoveryTest::top() {
    return platform::visibleViewController(driver_.window());
}

// A list that is not loading ends the wait at once, so call this after the action that starts the
// request. The drain runs even when the wait fails, and the result tells of the wait alone.
bool DiscoveryTest::settle(const std::shared_ptr<NearViewController>& near) {
    bool ok = pump([&] { return !near->isLoading(); });
    drain();
    return ok;
}

bool DiscoveryTest::settle(const std::shared_ptr<StoreListViewController>& list) {
    bool ok = pump([&] { return !list->isLoading(); });
    drain();
    return ok;
}

std::vector<std::string> DiscoveryTest::lastFieldNames(const std::string& key) {
    auto requests = service_->requests(key);
    return requests.empty() ? std::vector<std::string>{} : requests.back().fieldNames();
}

// The two placeholders keep apart an endpoint that was never asked, "(none)", and a last request
// without that field, "(absent)".
std::string DiscoveryTest::lastField(const std::string& key, const std::string& name) {
    auto requests = service_->requests(key);
    return requests.empty() ? "(none)" : requests.back().field(name).value_or("(absent)");
}

// Plays the map's two callbacks in their order, the fix and then its address, straight into the
// delegate, so app_ must exist. The map lives for this call only.
void DiscoveryTest::locate(const std::string& city, double latitude, double longitude) {
    fakes::FakeMapView map;
    auto user = std::make_shared<DIZUserLocation>();
    auto location = std::make_shared<platform::Location>();
    location->coordinate = {latitude, longitude};
    user->location = location;
    app_->mapViewDidUpdateUserLocation(map, user);
    DIZAddrInfo info;
    info.strAddr = "浙江省" + city;
    info.addressComponent.city = city;
    app_->onGetAddrResult(info, 0);
}

std::string DiscoveryTest::alertMessage() {
    auto panels = platform::shownPanels();
    return panels.empty() ? "(no alert)" : panels.back()->message();
}

std::vector<std::string> DiscoveryTest::shopNames(const platform::Value& shops) {
    std::vector<std::string> names;
    for (const auto& s : shops.items()) names.push_back(s["shopName"].stringValue());
    return names;
}

std::string manyShopsFixtures(int count) {
    std::string shops;
    // A comma precedes each shop but the first, so a count of 0 still gives a valid empty array.
    // With 2, the ids are 1000 and 1001 and the names 店0 and 店1.
    for (int i = 0; i < count; ++i) {
        if (i) shops += ",";
        shops += "{\"shopId\":" + std::to_string(1000 + i) + ",\"shopName\":\"店" + std::to_string(i) +
                 "\",\"address\":\"测试路" + std::to_string(i) +
                 "号\",\"lon\":120.15,\"lat\":30.27,\"hotDegree\":1,\"cityNumber\":291000,\"categoryId\":2}";
    }
    return "{\"cities\":[{\"id\":383,\"cityNumber\":291000,\"cityName\":\"hangzhou\",\"cityChinaName\":\"杭州\"}],"
           "\"categories\":[{\"categoryId\":2,\"categoryName\":\"美食\"}],\"shops\":[" +
           shops + "]}";
}

}  // namespace discoverytest
