/*
 * Small helpers for requests, refusal texts, phone numbers and tickable lists. postForm narrows a
 * reply to a dictionary or nothing, and refusalText turns either case into text for an alert.
 * toggleSelected writes the "YES" or "NO" that joinSelected later collects, so the two must agree
 * on that spelling.
 */
#include "Classes/account/friends_support.h"

#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/text.h"

namespace account {

// Dropping replies that are not dictionaries here lets callers look up keys once they know there
// is a reply.
std::optional<platform::Value> postForm(std::string_view key, const Fields& fields, bool withIndicator) {
    auto reply = CommunityServer::sendForm(key, fields, withIndicator);
    if (reply && !reply->isDictionary()) reply.reset();
    return reply;
}

std::string refusalText(const std::optional<platform::Value>& reply, std::string_view emptyMessageKey) {
    if (!reply || !reply->isDictionary()) return platform::Bundle::main().localizedString("ERR_NETWORK", "");
    const platform::Value& message = (*reply)["message"];
    // A message that is not a string is still shown, by its description.
    if (!common::isEmptyString(message)) return message.isString() ? message.asString() : message.description();
    return platform::Bundle::main().localizedString(emptyMessageKey, "");
}

void showRefusal(const std::optional<platform::Value>& reply, std::string_view emptyMessageKey) {
    CommunityServer::showAlert(refusalText(reply, emptyMessageKey));
}

// " 138-0000-1111 " becomes "13800001111". Spaces inside the number stay, and a text of nothing
// but spaces gives an empty string.
std::string plainNumber(const std::string& text) {
    std::string out;
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return out;
    const auto last = text.find_last_not_of(' ');
    for (char c : text.substr(first, last - first + 1))
        if (c != '-') out += c;
    return out;
}

std::string splitNumber(const std::string& number) {
    // Eight is the shortest length that leaves something for the third part: "12345678" becomes
    // "123-4567-8", while "1234567" is returned unchanged.
    if (platform::utf16Length(number) < 8) return number;
    return platform::utf16Substring(number, 0, 3) + "-" + platform::utf16Substring(number, 3, 4) + "-" +
           platform::utf16Substring(number, 7);
}

platform::Value filterByName(const platform::Value& list, const std::string& text, const char* nameKey) {
    auto out = platform::Value::array();
    if (!list.isArray()) return out;
    for (size_t i = 0; i < list.size(); ++i) {
        const platform::Value& name = list[i][nameKey];
        if (!name.isString()) continue;
        // An empty search text is found in every string, so it returns all entries that have a
        // name.
        if (name.asString().find(text) != std::string::npos) out.append(list[i]);
    }
    return out;
}

std::string joinSelected(const platform::Value& list, const char* idKey) {
    std::string out;
    if (!list.isArray()) return out;
    for (size_t i = 0; i < list.size(); ++i) {
        const platform::Value& entry = list[i];
        if (!entry.isDictionary() || entry["selected"].stringValue() != "YES") continue;
        const platform::Value& id = entry[idKey];
        // Ids may be strings or numbers; both end up as text in the joined result.
        const std::string text = id.isString() ? id.asString() : id.isNumber() ? id.description() : std::string();
        out += out.empty() ? text : "," + text;
    }
    return out;
}

// Returning the new value lets the caller redraw its button without reading the entry again.
std::string toggleSelected(platform::Value& entry) {
    const std::string next = entry["selected"].stringValue() == "YES" ? "NO" : "YES";
    entry.set("selected", platform::Value(next));
    return next;
}

}  // namespace account
