#pragma once
// What the binding, invitation and feedback screens share: the synchronous
// form request (with or without the busy indicator), the text of a refusal,
// mobile numbers as the user types and reads them, the live filter of the
// friend lists and the joining of ticked ids. Main thread, except the pure
// text functions (any thread).

#include <optional>
#include <string>
#include <string_view>

#include "Classes/account/account_support.h"
#include "platform/foundation/value.h"

namespace account {

// CommunityServer::sendForm (POST with the fields, GET without any); the
// decoded reply, or nothing for a transport failure or a reply that is not a
// JSON object.
std::optional<platform::Value> postForm(std::string_view key, const Fields& fields, bool withIndicator);

// The text a refusal shows: the reply's `message`; the text under
// `emptyMessageKey` when a JSON reply has none; the text under ERR_NETWORK
// when there was no JSON reply at all (a transport failure, a page of HTML).
std::string refusalText(const std::optional<platform::Value>& reply, std::string_view emptyMessageKey);
// The refusal alert: no title, that text, "确定".
void showRefusal(const std::optional<platform::Value>& reply, std::string_view emptyMessageKey);

// The number as typed, without spaces at both ends and without any "-".
std::string plainNumber(const std::string& text);
// "138-0000-1111": the first 3, the next 4 and the rest, joined with "-".
// Counted in characters; a number of fewer than 8 characters comes back as it is.
std::string splitNumber(const std::string& number);

// The entries of `list`, in order, whose text under `nameKey` contains
// `text` (case-sensitive; entries without that text are skipped).
platform::Value filterByName(const platform::Value& list, const std::string& text, const char* nameKey);
// The `idKey` of every entry whose `selected` is "YES", in list order, joined with ",".
std::string joinSelected(const platform::Value& list, const char* idKey);
// Flips an entry's `selected` ("YES" becomes "NO", anything else "YES"); the new value.
std::string toggleSelected(platform::Value& entry);

}  // namespace account
