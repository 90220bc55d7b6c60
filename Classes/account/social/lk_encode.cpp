/*
 * Wraps the platform's digest and text encodings for the sign-in client and adds a base64 codec
 * with two alphabets. The codec's public methods differ only in argument type, alphabet and
 * padding rule and lead to baseEncode() or baseDecode(). Encoding hands the work to the platform,
 * while decoding is done here in one pass that collects 6 bits per character and then checks the
 * end of the input. Nothing is kept between calls, so no order of calls is needed.
 */
#include "Classes/account/social/lk_encode.h"

#include "platform/crypto/hmac.h"
#include "platform/crypto/md5.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/text.h"
#include "platform/foundation/uuid.h"

namespace lk {

std::string urlEncodedString(std::string_view utf8) { return platform::percentEncode(utf8, "-._~"); }

std::string md5EncodedString(std::string_view bytes) { return platform::md5Hex(bytes, true); }

// The platform function takes the key first, the reverse of this signature. The result is raw
// bytes that may include NUL, hence the explicit length.
std::string hmacSHA1EncodedData(std::string_view bytes, std::string_view key) {
    auto digest = platform::hmacSha1(key, bytes);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// The codec gives nothing for empty input; here that becomes an empty text.
std::string base64EncodedString(std::string_view bytes) {
    return Base64Codec::stringByEncodingBytes(bytes.data(), bytes.size()).value_or(std::string());
}

std::string GUIDString() { return platform::newUUIDString(); }

}  // namespace lk

namespace {

const char* alphabetOf(Base64Codec::Charset charset) {
    return charset == Base64Codec::Charset::Standard
               ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

// The values 160 and 255 can matter only to the decoders that take raw bytes, as the text decoders
// refuse bytes from 0x80 up beforehand.
bool isSkippedSpace(uint8_t c) { return (c >= 9 && c <= 13) || c == 32 || c == 160 || c == 255; }

platform::Bytes toBytes(const std::string& s) { return platform::Bytes(s.begin(), s.end()); }

}  // namespace

std::optional<platform::Bytes> Base64Codec::baseEncode(const void* bytes, size_t length, Charset charset, bool padded) {
    if (!bytes || length == 0) return std::nullopt;
    std::string_view view(static_cast<const char*>(bytes), length);
    return toBytes(platform::base64Encode(
        view, charset == Charset::Standard ? platform::Base64Alphabet::Standard : platform::Base64Alphabet::UrlSafe,
        padded));
}

std::optional<platform::Bytes> Base64Codec::baseDecode(const void* bytes, size_t length, Charset charset,
                                                       bool requirePadding) {
    if (!bytes || length == 0) return std::nullopt;
    int8_t values[256];
    // Builds the reverse table for the chosen alphabet; -1 marks a byte outside it, so "-" fails
    // in a standard decode and "+" in a web-safe one.
    for (int8_t& v : values) v = -1;
    const char* table = alphabetOf(charset);
    for (int k = 0; k < 64; ++k) values[static_cast<uint8_t>(table[k])] = static_cast<int8_t>(k);

    const auto* in = static_cast<const uint8_t*>(bytes);
    platform::Bytes out;
    // Room for whole groups, rounded up: 5 characters reserve 6 bytes. White space and padding
    // make the real result smaller.
    out.reserve((length + 3) / 4 * 3);
    uint32_t acc = 0;
    int inGroup = 0;  // characters of the current 4-character group
    size_t i = 0;
    bool padSeen = false;
    for (; i < length; ++i) {
        uint8_t c = in[i];
        if (c == 0) break;
        if (isSkippedSpace(c)) continue;
        if (c == '=') {
            padSeen = true;
            ++i;
            break;
        }
        int8_t v = values[c];
        if (v < 0) return std::nullopt;
        // Four characters fill 24 bits, which leave as three bytes: "TWFu" has the values 19, 22,
        // 5 and 46, giving 0x4D616E, the bytes of "Man".
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++inGroup == 4) {
            out.push_back(static_cast<uint8_t>(acc >> 16));
            out.push_back(static_cast<uint8_t>(acc >> 8));
            out.push_back(static_cast<uint8_t>(acc));
            acc = 0;
            inGroup = 0;
        }
    }
    if (padSeen) {
        // Padding can only complete a group of two or three characters; after a full group or a
        // single character it is misplaced.
        if (inGroup < 2) return std::nullopt;
        if (inGroup == 2) {  // a second "=" must follow, white space aside
            while (i < length && in[i] != 0 && isSkippedSpace(in[i])) ++i;
            if (i >= length || in[i] != '=') return std::nullopt;
            ++i;
        }
        // After the padding only white space may follow up to the end or a NUL, so two padded
        // texts joined together do not decode.
        for (; i < length && in[i] != 0; ++i)
            if (!isSkippedSpace(in[i])) return std::nullopt;
    } else {
        // A lone character carries 6 bits, too few for a byte, and fails even where padding is
        // optional.
        if (inGroup == 1) return std::nullopt;
        if (requirePadding && inGroup != 0) return std::nullopt;
    }
    if (inGroup == 2) {
        // Two characters hold 12 bits, a byte and 4 spare ones. "TQ==" gives 0x4D0 and so 0x4D;
        // "TR==" gives 0x4D1, whose spare bits are not zero, and fails.
        if (acc & 0xF) return std::nullopt;
        out.push_back(static_cast<uint8_t>(acc >> 4));
    } else if (inGroup == 3) {
        // Three characters hold 18 bits, two bytes and 2 spare ones: "TWE=" gives 79236, from
        // which come 77 and 97, "Ma".
        if (acc & 0x3) return std::nullopt;
        out.push_back(static_cast<uint8_t>(acc >> 10));
        out.push_back(static_cast<uint8_t>(acc >> 2));
    }
    // Input made only of white space arrives here with no bytes, so the answer is an empty value
    // and not nothing.
    return out;
}

std::optional<platform::Bytes> Base64Codec::encodeData(const platform::Bytes& data) {
    return baseEncode(data.data(), data.size(), Charset::Standard, true);
}
std::optional<platform::Bytes> Base64Codec::encodeBytes(const void* bytes, size_t length) {
    return baseEncode(bytes, length, Charset::Standard, true);
}
std::optional<std::string> Base64Codec::stringByEncodingData(const platform::Bytes& data) {
    return stringByEncodingBytes(data.data(), data.size());
}
std::optional<std::string> Base64Codec::stringByEncodingBytes(const void* bytes, size_t length) {
    auto encoded = baseEncode(bytes, length, Charset::Standard, true);
    if (!encoded) return std::nullopt;
    return std::string(encoded->begin(), encoded->end());
}
std::optional<platform::Bytes> Base64Codec::decodeData(const platform::Bytes& data) {
    return baseDecode(data.data(), data.size(), Charset::Standard, true);
}
std::optional<platform::Bytes> Base64Codec::decodeBytes(const void* bytes, size_t length) {
    return baseDecode(bytes, length, Charset::Standard, true);
}
std::optional<platform::Bytes> Base64Codec::decodeString(std::string_view text) {
    // Checked first because baseDecode() would skip bytes 160 and 255 as white space, although in
    // UTF-8 text they are no such thing.
    for (char c : text)
        if (static_cast<uint8_t>(c) >= 0x80) return std::nullopt;
    return baseDecode(text.data(), text.size(), Charset::Standard, true);
}

std::optional<platform::Bytes> Base64Codec::webSafeEncodeData(const platform::Bytes& data, bool padded) {
    return baseEncode(data.data(), data.size(), Charset::WebSafe, padded);
}
std::optional<platform::Bytes> Base64Codec::webSafeEncodeBytes(const void* bytes, size_t length, bool padded) {
    return baseEncode(bytes, length, Charset::WebSafe, padded);
}
std::optional<std::string> Base64Codec::stringByWebSafeEncodingData(const platform::Bytes& data, bool padded) {
    return stringByWebSafeEncodingBytes(data.data(), data.size(), padded);
}
std::optional<std::string> Base64Codec::stringByWebSafeEncodingBytes(const void* bytes, size_t length, bool padded) {
    auto encoded = baseEncode(bytes, length, Charset::WebSafe, padded);
    if (!encoded) return std::nullopt;
    return std::string(encoded->begin(), encoded->end());
}
// Padding is optional here, but a pad that is present must still be complete and in the right
// place.
std::optional<platform::Bytes> Base64Codec::webSafeDecodeData(const platform::Bytes& data) {
    return baseDecode(data.data(), data.size(), Charset::WebSafe, false);
}
std::optional<platform::Bytes> Base64Codec::webSafeDecodeBytes(const void* bytes, size_t length) {
    return baseDecode(bytes, length, Charset::WebSafe, false);
}
std::optional<platform::Bytes> Base64Codec::webSafeDecodeString(std::string_view text) {
    for (char c : text)
        if (static_cast<uint8_t>(c) >= 0x80) return std::nullopt;
    return baseDecode(text.data(), text.size(), Charset::WebSafe, false);
}
