/*
 * Ties three layout names to factories in the screen registry, so a screen is created by name and
 * its caller need not know the class. A new object is made at each call.
 */
#include "Classes/discovery/discovery_screens.h"

#include "Classes/discovery/city_view_controller.h"
#include "Classes/discovery/near_view_controller.h"
#include "Classes/discovery/store_list_view_controller.h"
#include "Classes/shell/screen_registry.h"

namespace discovery {

namespace {
// Must hold the same names as registerScreens, or a factory would stay behind after
// unregisterScreens.
const char* const kLayouts[] = {"NearViewController", "StoreListViewController", "CityViewController"};
}

void registerScreens() {
    ScreenRegistry::registerScreen("NearViewController", [] { return std::make_shared<NearViewController>(); });
    ScreenRegistry::registerScreen("StoreListViewController",
                                   [] { return std::make_shared<StoreListViewController>(); });
    ScreenRegistry::registerScreen("CityViewController", [] { return std::make_shared<CityViewController>(); });
}

void unregisterScreens() {
    for (const char* layout : kLayouts) ScreenRegistry::unregisterScreen(layout);
}

}  // namespace discovery
