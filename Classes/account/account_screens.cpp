#include "Classes/account/account_screens.h"

#include "Classes/account/about_view_controller.h"
#include "Classes/account/login_view_controller.h"
#include "Classes/account/more_view_controller.h"
#include "Classes/account/register_view_controller.h"
#include "Classes/shell/screen_registry.h"

namespace account {

namespace {
const char* const kLayouts[] = {"LoginViewController", "RegisterViewController", "MoreViewController",
                                "AboutViewController", "AppRecomViewController"};
}

void registerScreens() {
    ScreenRegistry::registerScreen("LoginViewController", [] { return std::make_shared<LoginViewController>(); });
    ScreenRegistry::registerScreen("RegisterViewController", [] { return std::make_shared<RegisterViewController>(); });
    ScreenRegistry::registerScreen("MoreViewController", [] { return std::make_shared<MoreViewController>(); });
    ScreenRegistry::registerScreen("AboutViewController", [] { return std::make_shared<AboutViewController>(); });
    ScreenRegistry::registerScreen("AppRecomViewController", [] { return std::make_shared<AppRecomViewController>(); });
}

void unregisterScreens() {
    for (const char* layout : kLayouts) ScreenRegistry::unregisterScreen(layout);
}

}  // namespace account
