#pragma once
// What the account screens share: the synchronous form request around the
// busy indicator, reply members as text, the main container, and the
// settings of the outside pages (store, mobile web site, service number).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Classes/shell/corvane_view_controller.h"
#include "Classes/shell/json_util.h"
#include "platform/foundation/value.h"

namespace account {

using Fields = FormFields;

// The community server's form request with the busy indicator (see CommunityServer::sendForm).
inline std::optional<platform::Value> sendForm(std::string_view key, const Fields& fields) {
    return CommunityServer::sendForm(key, fields);
}

// A reply member as the screens store it ("%@"): texts as they are, numbers
// in their own digits, anything else empty.
std::string textOf(const std::optional<platform::Value>& reply, const char* key);

// The application delegate's main container, or nothing.
std::shared_ptr<CorvaneViewController> mainContainer();

// A string table setting, or `fallback` when the table has none.
std::string setting(std::string_view key, std::string_view fallback);

}  // namespace account
