/*
 * Ties layout names to factories in ScreenRegistry and takes the same names out again. Registering
 * creates no screen; each factory builds a new controller whenever it is run. Other code then asks
 * for a screen by name, as the mobile-binding pages do for the login and contacts screens, without
 * including its class.
 */
#include "Classes/account/account_screens.h"

#include "Classes/account/about_view_controller.h"
#include "Classes/account/bind_mobile_view_controller.h"
#include "Classes/account/contacts_view_controller.h"
#include "Classes/account/friends_view_controller.h"
#include "Classes/account/invite_view_controller.h"
#include "Classes/account/login_view_controller.h"
#include "Classes/account/more_view_controller.h"
#include "Classes/account/opinions_view_controller.h"
#include "Classes/account/register_view_controller.h"
#include "Classes/shell/screen_registry.h"

namespace account {

namespace {
// The names that unregisterScreens removes. They must match those in registerScreens exactly,
// including the lower-case first letter of inviteViewController and opinionsViewController; a
// screen added there but not here would stay registered.
const char* const kLayouts[] = {"LoginViewController",      "RegisterViewController", "MoreViewController",
                                "AboutViewController",      "AppRecomViewController", "inviteViewController",
                                "ContactsViewController",   "FriendsViewController",  "opinionsViewController",
                                "BindMobileViewController", "VerifyViewController",   "BindSuccessViewController"};
}

// The lambdas capture nothing, so they stay valid however long the registry keeps them.
void registerScreens() {
    ScreenRegistry::registerScreen("LoginViewController", [] { return std::make_shared<LoginViewController>(); });
    ScreenRegistry::registerScreen("RegisterViewController", [] { return std::make_shared<RegisterViewController>(); });
    ScreenRegistry::registerScreen("MoreViewController", [] { return std::make_shared<MoreViewController>(); });
    ScreenRegistry::registerScreen("AboutViewController", [] { return std::make_shared<AboutViewController>(); });
    ScreenRegistry::registerScreen("AppRecomViewController", [] { return std::make_shared<AppRecomViewController>(); });
    ScreenRegistry::registerScreen("inviteViewController", [] { return std::make_shared<inviteViewController>(); });
    ScreenRegistry::registerScreen("ContactsViewController", [] { return std::make_shared<ContactsViewController>(); });
    ScreenRegistry::registerScreen("FriendsViewController", [] { return std::make_shared<FriendsViewController>(); });
    ScreenRegistry::registerScreen("opinionsViewController", [] { return std::make_shared<opinionsViewController>(); });
    ScreenRegistry::registerScreen("BindMobileViewController",
                                   [] { return std::make_shared<BindMobileViewController>(); });
    ScreenRegistry::registerScreen("VerifyViewController", [] { return std::make_shared<VerifyViewController>(); });
    ScreenRegistry::registerScreen("BindSuccessViewController",
                                   [] { return std::make_shared<BindSuccessViewController>(); });
}

// Walks kLayouts rather than the registry, so names registered elsewhere are left alone.
void unregisterScreens() {
    for (const char* layout : kLayouts) ScreenRegistry::unregisterScreen(layout);
}

}  // namespace account
