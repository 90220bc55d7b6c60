#pragma once
// The encodings of the Lark sign-in client: URL encoding of parameter values,
// MD5 and HMAC-SHA1 digests, base64 (standard and web-safe alphabets), new
// GUID texts. Only urlEncodedString is on the sign-in path; the rest are
// offered to callers that sign or upload.
//
// Base64Codec decodes strictly: the standard operations require the "="
// padding, the web-safe ones do not; white space (bytes 9-13, 32, 160, 255)
// is skipped, a NUL byte ends the input, anything else outside the alphabet,
// a misplaced pad or leftover bits that are not zero fail the whole decode.
// An empty input gives nothing, for encoding and decoding alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace lk {

// Percent-encodes every byte of the UTF-8 text but letters, digits, "-", ".",
// "_" and "~" (upper-case hexadecimal).
std::string urlEncodedString(std::string_view utf8);
// The MD5 digest as 32 upper-case hexadecimal digits.
std::string md5EncodedString(std::string_view bytes);
// The 20-byte HMAC-SHA1 of `bytes` with the UTF-8 bytes of `key`.
std::string hmacSHA1EncodedData(std::string_view bytes, std::string_view key);
// Standard base64 with pad characters.
std::string base64EncodedString(std::string_view bytes);
// The text form of a new random UUID.
std::string GUIDString();

}  // namespace lk

class Base64Codec {
public:
    static std::optional<platform::Bytes> encodeData(const platform::Bytes& data);
    static std::optional<platform::Bytes> encodeBytes(const void* bytes, size_t length);
    static std::optional<std::string> stringByEncodingData(const platform::Bytes& data);
    static std::optional<std::string> stringByEncodingBytes(const void* bytes, size_t length);
    static std::optional<platform::Bytes> decodeData(const platform::Bytes& data);
    static std::optional<platform::Bytes> decodeBytes(const void* bytes, size_t length);
    // Nothing when `text` is not ASCII.
    static std::optional<platform::Bytes> decodeString(std::string_view text);

    static std::optional<platform::Bytes> webSafeEncodeData(const platform::Bytes& data, bool padded);
    static std::optional<platform::Bytes> webSafeEncodeBytes(const void* bytes, size_t length, bool padded);
    static std::optional<std::string> stringByWebSafeEncodingData(const platform::Bytes& data, bool padded);
    static std::optional<std::string> stringByWebSafeEncodingBytes(const void* bytes, size_t length, bool padded);
    static std::optional<platform::Bytes> webSafeDecodeData(const platform::Bytes& data);
    static std::optional<platform::Bytes> webSafeDecodeBytes(const void* bytes, size_t length);
    static std::optional<platform::Bytes> webSafeDecodeString(std::string_view text);

    enum class Charset { Standard, WebSafe };
    static std::optional<platform::Bytes> baseEncode(const void* bytes, size_t length, Charset charset, bool padded);
    static std::optional<platform::Bytes> baseDecode(const void* bytes, size_t length, Charset charset,
                                                     bool requirePadding);
};
