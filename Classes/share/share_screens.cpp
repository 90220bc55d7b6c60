/*
 * Ties four layout names to factories in ScreenRegistry, so that a screen can be made from its
 * name alone, and takes the same names out again on unregistering.
 */
#include "Classes/share/share_screens.h"

#include "Classes/share/create_store_view_controller.h"
#include "Classes/share/select_store_view_controller.h"
#include "Classes/share/share_view_controller.h"
#include "Classes/share/together_view_controller.h"
#include "Classes/shell/screen_registry.h"

namespace share {

namespace {
// Has to list the same names as registerScreens(): unregisterScreens() walks this array, so a
// screen registered there but left out here would stay in the registry.
const char* const kLayouts[] = {"SelectStoreViewController", "CreateStoreViewController", "ShareViewController",
                                "TogetherViewController"};
}

void registerScreens() {
    ScreenRegistry::registerScreen("SelectStoreViewController",
                                   [] { return std::make_shared<SelectStoreViewController>(); });
    ScreenRegistry::registerScreen("CreateStoreViewController",
                                   [] { return std::make_shared<CreateStoreViewController>(); });
    ScreenRegistry::registerScreen("ShareViewController", [] { return std::make_shared<ShareViewController>(); });
    ScreenRegistry::registerScreen("TogetherViewController", [] { return std::make_shared<TogetherViewController>(); });
}

void unregisterScreens() {
    for (const char* layout : kLayouts) ScreenRegistry::unregisterScreen(layout);
}

}  // namespace share
