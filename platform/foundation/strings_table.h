#pragma once

// String tables (".strings" files): the application's message texts and
// server addresses, and the bundle's info values.
//
//   /* a comment */  // a comment to the end of the line
//   "key" = "value";
//   key = value;        unquoted: letters, digits and _ . $ : / -
//   "key";              the value is the key itself
//
// Quoted texts take the escapes \" \\ \n \t \r \' \a \b \f \v, \U or \u with
// four hexadecimal digits (a UTF-16 unit; a surrogate pair makes one
// character) and \ followed by up to three octal digits. The file is UTF-8
// (a byte order mark is skipped) or UTF-16 with a byte order mark. A later
// entry for the same key wins.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using StringTable = std::map<std::string, std::string, std::less<>>;

// The entries, or nothing with `error` naming the line and the fault (the
// whole table is refused, as a half-read table would silently lose entries).
std::optional<StringTable> parseStringTable(std::string_view bytes, std::string* error = nullptr);

}  // namespace platform
