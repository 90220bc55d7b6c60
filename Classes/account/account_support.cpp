#include "Classes/account/account_support.h"

#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/app_delegate.h"
#include "Classes/shell/json_util.h"
#include "platform/foundation/bundle.h"

namespace account {

std::optional<platform::Value> sendForm(std::string_view key, const Fields& fields) {
    auto indicator = BPActivityIndicator::currentIndicator();
    indicator->displayActivity(std::nullopt);
    auto request = CommunityServer::formRequest(key);
    // A form without fields goes as GET: a POST with no body at all (no
    // length either) is not read as a finished request by every server.
    if (!fields.empty()) request->setRequestMethod("POST");
    for (const auto& [name, value] : fields) request->setPostValue(value, name);
    request->startSynchronous();
    auto reply = JSONUtil::analyData(request->responseData());
    indicator->hide();
    return reply;
}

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
