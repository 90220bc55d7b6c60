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

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

std::string encodeValueFile(const Value& value, std::string_view magic);

// The value, or nothing with `error` telling what is wrong ("truncated",
// "checksum mismatch", ...).
std::optional<Value> decodeValueFile(std::string_view bytes, std::string_view magic, std::string* error = nullptr);

}  // namespace platform
