/*
 * Binds the shop's layout names to factories and removes them again by the same names. A screen is
 * made when the registry is asked for its name, so callers need no screen class. The share
 * composer is reached that way too: made by name, filled through its input interface, then pushed.
 */
#include "Classes/store/store_screens.h"

#include "Classes/shell/screen_inputs.h"
#include "Classes/shell/screen_registry.h"
#include "Classes/store/address_view_controller.h"
#include "Classes/store/share_detail_view_controller.h"
#include "Classes/store/store_detail_view_controller.h"

namespace store {

namespace {
// unregisterScreens() walks this list, so a name registered below must also stand here.
const char* const kLayouts[] = {"StoreDetailViewController", "ShareDetailViewController", "AddressViewController"};
}

void registerScreens() {
    ScreenRegistry::registerScreen("StoreDetailViewController",
                                   [] { return std::make_shared<StoreDetailViewController>(); });
    ScreenRegistry::registerScreen("ShareDetailViewController",
                                   [] { return std::make_shared<ShareDetailViewController>(); });
    ScreenRegistry::registerScreen("AddressViewController", [] { return std::make_shared<AddressViewController>(); });
}

void unregisterScreens() {
    for (const char* layout : kLayouts) ScreenRegistry::unregisterScreen(layout);
}

void openShareComposer(const std::shared_ptr<platform::NavigationController>& nav, const std::string& shopId,
                       const std::string& shopName) {
    auto composer = ScreenRegistry::make("ShareViewController");
    // Filled before the push; a screen without this interface is pushed unfilled.
    if (auto input = std::dynamic_pointer_cast<ShareComposerInput>(composer)) {
        input->setStoreid(shopId);
        input->setStoreName(shopName);
    }
    if (nav) nav->pushViewController(composer, true);
}

}  // namespace store
