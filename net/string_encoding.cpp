/*
 * Maps the request layer's encoding numbers to the platform's encodings and back, through one
 * table searched from the top in both directions. IANA names pass through the platform encoding on
 * their way to or from a number.
 */
#include "net/string_encoding.h"

#include <utility>

namespace {
// No number and no platform encoding appears twice, so a pair gives the same answer in both
// directions. A new row must keep that, as the searches stop at the first match.
constexpr std::pair<NetStringEncoding, platform::Encoding> kTable[] = {
    {NetUTF8StringEncoding, platform::Encoding::UTF8},
    {NetASCIIStringEncoding, platform::Encoding::ASCII},
    {NetISOLatin1StringEncoding, platform::Encoding::Latin1},
    {NetWindowsCP1252StringEncoding, platform::Encoding::Windows1252},
    {NetUnicodeStringEncoding, platform::Encoding::UTF16},
    {NetUTF16LittleEndianStringEncoding, platform::Encoding::UTF16LE},
    {NetUTF16BigEndianStringEncoding, platform::Encoding::UTF16BE},
    {NetGB18030StringEncoding, platform::Encoding::GB18030},
    {NetGBKStringEncoding, platform::Encoding::GBK},
    {NetGB2312StringEncoding, platform::Encoding::GB2312},
    {NetBig5StringEncoding, platform::Encoding::Big5},
    {NetShiftJISStringEncoding, platform::Encoding::ShiftJIS},
    {NetJapaneseEUCStringEncoding, platform::Encoding::EUCJP},
    {NetEUCKRStringEncoding, platform::Encoding::EUCKR},
};
}  // namespace

std::optional<platform::Encoding> foundationEncoding(NetStringEncoding encoding) {
    for (const auto& [n, e] : kTable)
        if (n == encoding) return e;
    return std::nullopt;
}

std::optional<NetStringEncoding> netStringEncoding(platform::Encoding encoding) {
    for (const auto& [n, e] : kTable)
        if (e == encoding) return n;
    return std::nullopt;
}

std::optional<NetStringEncoding> netStringEncodingFromIANAName(std::string_view name) {
    auto e = platform::encodingFromIANAName(name);
    return e ? netStringEncoding(*e) : std::nullopt;
}

// A number without a table row is named "utf-8", so the caller gets a charset name for unknown
// numbers too.
const char* ianaCharsetName(NetStringEncoding encoding) {
    if (encoding == NetUTF8StringEncoding) return "utf-8";
    auto e = foundationEncoding(encoding);
    return e ? platform::ianaName(*e) : "utf-8";
}
