#pragma once
// The application launched to its home list against the local community
// service, with the shop's screens registered: helpers to open a shop's page
// and a share's thread through the screens, wait for their replies and log
// the seed account in.

#include <memory>
#include <string>

#include "Classes/store/share_detail_view_controller.h"
#include "Classes/store/store_detail_view_controller.h"
#include "platform/foundation/value.h"
#include "tests/discovery/discovery_fixture.h"

namespace storetest {

class StoreTest : public discoverytest::DiscoveryTest {
protected:
    StoreTest();
    ~StoreTest() override;

    // From the home list: the page of the shop of that name, its first page loaded.
    std::shared_ptr<StoreDetailViewController> openShop(const std::string& name = "楼外楼");
    // From a shop page: the thread of the share in row `row` (from 1), head and comments loaded.
    std::shared_ptr<ShareDetailViewController> openThread(const std::shared_ptr<StoreDetailViewController>& page,
                                                          int row);
    bool settle(const std::shared_ptr<StoreDetailViewController>& page);
    bool settle(const std::shared_ptr<ShareDetailViewController>& thread);
    // The seed account's session, as a login leaves it.
    void logIn();
    // The text of the newest toast, or "(no toast)".
    std::string lastToast();
};

// `n` photo addresses on a port nothing answers: rows that lay out their photos, loads that fail.
platform::Value urls(int n);

}  // namespace storetest
