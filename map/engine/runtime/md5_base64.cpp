/*
 * Turns bytes into text in two independent ways: an MD5 digest as hex, and base64 of a string.
 * Both write straight into a buffer the caller has sized and keep no state between calls.
 */
#include "map/engine/runtime/md5_base64.h"

#include <md5.h>

#include <cstring>

namespace mapengine {

char* MD5::HexDigest(char* out, const unsigned char* input, unsigned int length) {
    if (out == nullptr || input == nullptr || length == 0) return out;
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, input, length);
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &ctx);
    std::memset(&ctx, 0, sizeof ctx);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
        // High nibble first: a digest byte 0x3f becomes '3' then 'f'.
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[32] = 0;
    return out;
}

void Base64Encode(char* out, const char* text) {
    if (out == nullptr || text == nullptr) return;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Unsigned bytes keep values from 0x80 up from sign-extending into the shifted word.
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const size_t n = std::strlen(text);
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes make a 24-bit number, cut into four 6-bit indices: "Man" is 0x4D616E, giving
        // 19, 22, 5, 46, or "TWFu".
        const unsigned v = static_cast<unsigned>(in[i]) << 16 | static_cast<unsigned>(in[i + 1]) << 8 | in[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // One byte left fills two characters, the missing bits being zero: "M" gives "TQ==".
    if (n - i == 1) {
        const unsigned v = static_cast<unsigned>(in[i]) << 16;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (n - i == 2) {
        const unsigned v = static_cast<unsigned>(in[i]) << 16 | static_cast<unsigned>(in[i + 1]) << 8;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
    out[o] = 0;
}

}  // namespace mapengine
