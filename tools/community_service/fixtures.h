#pragma once
// The community service's fixtures, judged in one place. Both programs that
// read a fixtures file (community_service, and tile_service, which places the
// seed shops on its map) take it from here, so a file is taken by both or
// refused by both, with the same line.
//
// A fixtures file is read as the application reads a file its settings name
// (a folder, FIFO or device is refused at once, 16 MiB at most). It is UTF-8
// text holding one JSON object and nothing after it; every section is
// optional, and one of another kind refuses the whole file (a section served
// as an empty one would silently not be what the person wrote): the kinds
// are below. Every account has a "userid"; every shop a "shopName" text, its
// "lon" and "lat", when given, are finite numbers, and its "address" a text.
// Refusals read "cannot read WHAT: why" (the file could not be had) or
// "cannot use WHAT: why" (what it holds), one line, WHAT naming the file with
// its control characters escaped.
//
// Thread safety: none needed; every call works on its own data.

#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace community {

struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// A fixtures file is read whole, up to this; a larger one is refused.
inline constexpr std::uint64_t kMaxFixturesBytes = 16u << 20;

// The sections that are lists of objects, and those that are objects.
inline constexpr const char* kFixtureLists[] = {"accounts", "cities",   "provinces", "categories", "shops",
                                                "shares",   "comments", "apps",      "images",     "uploads"};
inline constexpr const char* kFixtureObjects[] = {"categoriesByCity", "districts", "store", "ipCity"};

// The fixtures in the file at `path`, or nothing with `error` saying why.
Json readFixtures(const std::string& path, std::string* error);
// The fixtures in `text`; `what` names them in a refusal ("the fixtures").
Json judgeFixtures(std::string_view text, const std::string& what, std::string* error);

// A member of an object; nothing when it is not there (or `object` is no object).
inline cJSON* get(const cJSON* object, const char* key) { return cJSON_GetObjectItemCaseSensitive(object, key); }

// The text form of a value, as the client formats ids with "%@".
std::string textOf(const cJSON* item);
inline std::string textOf(const cJSON* object, const char* key) { return textOf(get(object, key)); }

// A finite number, from a number or a text that is wholly one.
std::optional<double> numberOf(std::string_view text);
std::optional<double> numberOf(const cJSON* item);

}  // namespace community
