#pragma once

// A typed file format for Values, used by the user defaults and the
// credential store: every kind round-trips exactly (integers, doubles to the
// bit, decimals digit for digit, data, dates, dictionary key order), and a
// truncated or altered file is recognised instead of half read.
//
// Layout:
//   "<magic> 1\n"                        header; `magic` names the file's use
//   <value>                              the payload
//   "\nEND <payload bytes> <check>\n"    payload length and its 64-bit FNV-1a
//                                        checksum as 16 lowercase hex digits
// A value is one tag letter and its body:
//   N null      T true      F false
//   I<integer>;             R<double as hex float, "inf", "nan">;
//   M[-]<digits>e<power of ten>;        (decimal)
//   D<seconds since 1970 as hex float>; (date)
//   S<length>:<UTF-8 bytes>             B<length>:<bytes>  (string, data)
//   A<count>[<value>...]                O<count>{<S key><value>...}
// A newline may stand before any value or dictionary key; the writer puts one
// before each top-level key so the file reads line by line.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

std::string encodeValueFile(const Value& value, std::string_view magic);

// The value, or nothing with `error` telling what is wrong ("truncated",
// "checksum mismatch", ...).
std::optional<Value> decodeValueFile(std::string_view bytes, std::string_view magic, std::string* error = nullptr);

// Opens a store kept in this format: leftovers of interrupted atomic writes of
// `path` are removed first; a missing file gives nothing; a file that cannot
// be read or decoded, or whose value `check` refuses (it returns the reason,
// empty when the value is fine), is moved aside as "<path>.corrupt" with one
// log line naming `what`, and gives nothing, so the store starts empty and the
// damaged bytes are kept for a person to look at.
std::optional<Value> openValueStore(const std::string& path, std::string_view magic, std::string_view what,
                                    const std::function<std::string(const Value&)>& check = {});

}  // namespace platform
