#pragma once
// The application launched to its home list against the local community
// service (seed fixtures unless a test gives its own), with the discovery
// screens registered and a fake voice input; helpers to reach the screens,
// wait for their replies and read what the service received.

#include <memory>
#include <string>
#include <vector>

#include "Classes/discovery/city_view_controller.h"
#include "Classes/discovery/near_view_controller.h"
#include "Classes/discovery/store_list_view_controller.h"
#include "Classes/shell/app_delegate.h"
#include "tests/fakes/services/fake_services.h"
#include "tests/shell/shell_fixture.h"
#include "tools/community_service/community_service.h"

namespace discoverytest {

class DiscoveryTest : public shelltest::ShellTest {
protected:
    DiscoveryTest();
    ~DiscoveryTest() override;

    // Starts the service (with `fixturesJson` when given) and points the string table at it.
    void startService(const std::string& fixturesJson = {});
    // Launches and runs until the home list has its first page (or its failure).
    std::shared_ptr<NearViewController> launchToHome();

    std::shared_ptr<platform::ViewController> top();
    std::string topClass() { return top() ? top()->className() : ""; }
    template <class T>
    std::shared_ptr<T> topAs() {
        return std::dynamic_pointer_cast<T>(top());
    }
    // Runs the main loop until the screen has handled its page reply.
    bool settle(const std::shared_ptr<NearViewController>& near);
    bool settle(const std::shared_ptr<StoreListViewController>& list);

    // Names of the fields of the last request to an endpoint, in order.
    std::vector<std::string> lastFieldNames(const std::string& key);
    std::string lastField(const std::string& key, const std::string& name);
    size_t requestCount(const std::string& key) { return service_->requests(key).size(); }
    // The located device: a fix at (lat, lon) whose reverse geocode names `city`.
    void locate(const std::string& city, double latitude = 30.27, double longitude = 120.15);
    std::string alertMessage();
    static std::vector<std::string> shopNames(const platform::Value& shops);

    std::unique_ptr<community::CommunityService> service_;
    std::shared_ptr<fakes::FakeVoiceInput> voice_ = std::make_shared<fakes::FakeVoiceInput>();
    std::shared_ptr<CorvaneAppDelegate> app_;
    bool dismissHelp_ = true;
};

// Fixtures with `count` shops of category 2 in 杭州 (shopId 1000 + i, names "店<i>").
std::string manyShopsFixtures(int count);

}  // namespace discoverytest
