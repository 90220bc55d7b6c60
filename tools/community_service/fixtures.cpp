/*
 * Turns fixtures text into a checked cJSON tree and converts single JSON values to text or
 * numbers. Loading goes from readFixtures, which gets the bytes and a printable name for the file,
 * to judgeFixtures, which can also be called directly on text. The checks run from the outside in:
 * encoding, syntax, kind of each section, then accounts and shops. The first failure ends the run
 * with a null result and one line in the error.
 */
#include "tools/community_service/fixtures.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/foundation/files.h"
#include "platform/foundation/text.h"

namespace community {

Json readFixtures(const std::string& path, std::string* error) {
    const std::string what = "the fixtures file " + platform::escapedControls(path);
    std::error_code readError;
    const std::optional<std::string> text = platform::readFile(path, &readError, kMaxFixturesBytes);
    if (!text) {
        if (error)
            *error = "cannot read " + what + ": " + platform::readFileProblem(path, readError, kMaxFixturesBytes);
        return nullptr;
    }
    return judgeFixtures(*text, what, error);
}

Json judgeFixtures(std::string_view text, const std::string& what, std::string* error) {
    auto refuse = [error, &what](const std::string& why) {
        if (error) *error = "cannot use " + what + ": " + why;
        return nullptr;
    };
    // Every text in them ends up in replies the application reads as UTF-8.
    if (!platform::isValidUtf8(text)) return refuse("it is no UTF-8 text");
    const char* end = nullptr;
    // The flag false lets cJSON stop after the first value, leaving the check of the rest to the
    // code below. On a syntax error, end points at the place where parsing failed, which gives the
    // byte in the refusal.
    Json root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
    // What follows the value may be white space only: a file that goes on is
    // not the one its writer meant.
    std::size_t at = end ? std::min(static_cast<std::size_t>(end - text.data()), text.size()) : 0;
    // When only white space follows, the search gives npos and min turns it into the size, which
    // passes. For "{} x" parsing ends at 2, the search finds 3, and 3 is not the size 4, so it is
    // refused at byte 3.
    if (root) at = std::min(text.find_first_not_of(" \t\n\r", at), text.size());
    if (!root || at != text.size())
        return refuse("it is no JSON (it breaks off at byte " + std::to_string(at) + " of " +
                      std::to_string(text.size()) + ")");
    if (!cJSON_IsObject(root.get())) return refuse("it is no JSON object");
    for (const char* section : kFixtureLists) {
        const cJSON* list = get(root.get(), section);
        // An absent section is fine, but one written as null is an item that is no array and is
        // refused.
        if (!list) continue;
        if (!cJSON_IsArray(list)) return refuse(std::string("its \"") + section + "\" is no list");
        const cJSON* entry = nullptr;
        cJSON_ArrayForEach(entry, list) {
            if (!cJSON_IsObject(entry)) return refuse(std::string("an entry of its \"") + section + "\" is no object");
        }
    }
    for (const char* section : kFixtureObjects) {
        const cJSON* object = get(root.get(), section);
        if (object && !cJSON_IsObject(object)) return refuse(std::string("its \"") + section + "\" is no object");
    }
    const cJSON* account = nullptr;
    // A missing section makes this loop run zero times. The userid may be a number, since textOf
    // gives its digits; null, "" or an object comes out empty and is refused.
    cJSON_ArrayForEach(account, get(root.get(), "accounts")) {
        if (textOf(account, "userid").empty()) return refuse("an account has no userid");
    }
    // Both services place a shop by these: one they cannot read would be
    // served where it is not, or left off the map.
    const cJSON* shop = nullptr;
    cJSON_ArrayForEach(shop, get(root.get(), "shops")) {
        for (const char* key : {"lon", "lat"}) {
            const cJSON* value = get(shop, key);
            // A quoted number is refused here although numberOf would read it. The finite test
            // catches literals such as 1e999, which overflow to infinity.
            if (value && !(cJSON_IsNumber(value) && std::isfinite(value->valuedouble)))
                return refuse(std::string("a shop's \"") + key + "\" is no finite number");
        }
        for (const char* key : {"shopName", "address"}) {
            const cJSON* value = get(shop, key);
            if (value && !cJSON_IsString(value)) return refuse(std::string("a shop's \"") + key + "\" is no text");
        }
        // A shop is listed, pinned and searched for by its name.
        if (!get(shop, "shopName")) return refuse("a shop has no \"shopName\"");
    }
    return root;
}

std::string textOf(const cJSON* item) {
    if (!item) return {};
    if (cJSON_IsString(item)) return item->valuestring ? item->valuestring : "";
    if (cJSON_IsNumber(item)) {
        const double v = item->valuedouble;
        char buffer[64];
        // Below 9.0e15 a double holds whole numbers exactly and the cast cannot overflow, so 7.0
        // becomes "7". Fractions, larger values and infinities take the other branch.
        if (std::floor(v) == v && std::fabs(v) < 9.0e15) {
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
        } else {
            std::snprintf(buffer, sizeof buffer, "%.15g", v);
        }
        return buffer;
    }
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? "1" : "0";
    // Null, lists and objects give the same empty text as a missing item.
    return {};
}

std::optional<double> numberOf(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not promise.
    std::string copy(text);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    // The whole text must be used up, so "12abc" and "12 " give nothing, as do "inf", "nan" and
    // "1e999".
    if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> numberOf(const cJSON* item) {
    if (cJSON_IsNumber(item)) return item->valuedouble;
    if (cJSON_IsString(item)) return numberOf(std::string_view(item->valuestring ? item->valuestring : ""));
    return std::nullopt;
}

}  // namespace community
