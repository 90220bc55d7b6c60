#pragma once
// The text-encoding numbers the request layer stores (`defaultResponseEncoding`,
// `stringEncoding`) and their mapping to the foundation's encodings.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/text.h"

using NetStringEncoding = std::uint32_t;

inline constexpr NetStringEncoding NetASCIIStringEncoding = 1;
inline constexpr NetStringEncoding NetJapaneseEUCStringEncoding = 3;
inline constexpr NetStringEncoding NetUTF8StringEncoding = 4;
inline constexpr NetStringEncoding NetISOLatin1StringEncoding = 5;
inline constexpr NetStringEncoding NetShiftJISStringEncoding = 8;
inline constexpr NetStringEncoding NetUnicodeStringEncoding = 10;
inline constexpr NetStringEncoding NetWindowsCP1252StringEncoding = 12;
inline constexpr NetStringEncoding NetUTF16BigEndianStringEncoding = 0x90000100;
inline constexpr NetStringEncoding NetUTF16LittleEndianStringEncoding = 0x94000100;
inline constexpr NetStringEncoding NetGB2312StringEncoding = 0x80000930;
inline constexpr NetStringEncoding NetGBKStringEncoding = 0x80000631;
inline constexpr NetStringEncoding NetGB18030StringEncoding = 0x80000632;
inline constexpr NetStringEncoding NetBig5StringEncoding = 0x80000A03;
inline constexpr NetStringEncoding NetEUCKRStringEncoding = 0x80000940;

std::optional<platform::Encoding> foundationEncoding(NetStringEncoding encoding);
std::optional<NetStringEncoding> netStringEncoding(platform::Encoding encoding);
// The encoding number of an IANA character-set name, or nothing.
std::optional<NetStringEncoding> netStringEncodingFromIANAName(std::string_view name);
// The IANA name ("utf-8" for UTF-8).
const char* ianaCharsetName(NetStringEncoding encoding);
