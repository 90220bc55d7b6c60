#pragma once
// What the discovery screens share: the synchronous form request with the
// busy indicator, shop list entries from a reply, the live filter, the voice
// dialog as every screen makes it, and opening a shop's page.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Classes/shell/app_delegate.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_inputs.h"
#include "platform/foundation/value.h"
#include "platform/ui/navigation_controller.h"

namespace discovery {

using Fields = FormFields;

// The community server's form request (see CommunityServer::sendForm).
inline std::optional<platform::Value> sendForm(std::string_view key, const Fields& fields, bool showBusy = true,
                                               double timeout = 0) {
    return CommunityServer::sendForm(key, fields, showBusy, timeout);
}

// The shop list entry of one element of a reply's `item` array.
platform::Value shopEntry(const platform::Value& item);

// The entries whose `shopName` contains `text` (case-sensitive), in order;
// entries without a name are skipped.
platform::Value filterShops(const platform::Value& shops, const std::string& text);

// The keyword search takes its keyword before it is pushed.
class KeywordTaker {
public:
    virtual ~KeywordTaker() = default;
    virtual void setKeyWord(const std::string& keyWord) = 0;
};

// Pushes the shop page of an entry (pingTotal, hotDegree, shopLogo, shopId, shopName).
void openShop(const std::shared_ptr<platform::NavigationController>& nav, const platform::Value& entry);

// The city of the located address is the chosen city ("<name>市").
bool locatedInChosenCity(const CorvaneAppDelegate& app);

}  // namespace discovery
