#pragma once
// The application launched against the local community service with the
// share screens registered, a photo album of two test pictures and the
// seed account logged in; helpers to open the share flow from the tab bar,
// to reach the screens on top and to read what the service received.

#include <memory>
#include <string>
#include <vector>

#include "Classes/share/create_store_view_controller.h"
#include "Classes/share/select_store_view_controller.h"
#include "Classes/share/share_view_controller.h"
#include "Classes/share/together_view_controller.h"
#include "tests/discovery/discovery_fixture.h"

namespace sharetest {

class ShareTest : public discoverytest::DiscoveryTest {
protected:
    ShareTest();
    ~ShareTest() override;

    // Logs the seed account in, as a login would leave it.
    void login();
    // Home, logged in, then the share tab: the picker with its first reply handled.
    std::shared_ptr<SelectStoreViewController> openPicker();
    // With the fake map SDK: launched, located in `city` at (lat, lon), on the home tab.
    void launchLocated(const std::string& city, double latitude = 30.27, double longitude = 120.15);
    bool settle(const std::shared_ptr<SelectStoreViewController>& picker);
    // The picker, then the composer for the shop named `shop` (first run's help tapped away).
    std::shared_ptr<ShareViewController> openComposer(const std::string& shop = "外婆家");
    // Picks the album's photo `name` through the composer's sheet and the picker.
    void pickPhoto(const std::string& name);
    // Runs the main loop until `pred`, moving the manual clock a second at a time.
    bool waitOnClock(const std::function<bool()>& pred, int seconds = 30);
    // The requests of one endpoint with the decoded `images` field of each.
    platform::Value lastImages();

    std::unique_ptr<fakes::ScopedFakeServices> services_;
    std::vector<std::shared_ptr<platform::Image>> pictures_;
};

// Fixtures with the seed's account (user name "tester") added.
std::string withTester(const std::string& fixturesJson);

// A w x h picture of one colour.
std::shared_ptr<platform::Image> solidImage(int w, int h, uint8_t r, uint8_t g, uint8_t b);

}  // namespace sharetest
