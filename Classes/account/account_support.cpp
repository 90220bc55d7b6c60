/*
 * Reads reply members as text, finds the main container and looks up settings, giving an empty or
 * fallback result when something is absent.
 */
#include "Classes/account/account_support.h"

#include "Classes/shell/app_delegate.h"
#include "platform/foundation/bundle.h"

namespace account {

// A missing reply and one that is not a dictionary both give empty text, so callers need no check
// first.
std::string textOf(const std::optional<platform::Value>& reply, const char* key) {
    if (!reply || !reply->isDictionary()) return {};
    const platform::Value& v = (*reply)[key];
    if (v.isString()) return v.asString();
    if (v.isNumber()) return v.description();
    return {};
}

std::shared_ptr<CorvaneViewController> mainContainer() {
    auto app = CorvaneAppDelegate::shared();
    return app ? app->mainViewConroller() : nullptr;
}

std::string setting(std::string_view key, std::string_view fallback) {
    return platform::Bundle::main().localizedString(key, fallback);
}

}  // namespace account
