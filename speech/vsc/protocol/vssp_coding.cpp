/*
 * Converts between raw bytes and the forms they take inside a message. The four text codings share
 * one contract: *room goes in as capacity and comes back as the length written, not counting a
 * terminator, and a null return means bad arguments or too little room, with *room unchanged. The
 * TEA functions work in place on one block, and no function here keeps state between calls.
 */
#include "speech/vsc/protocol/vssp_coding.h"

#include <md5.h>

#include <cstdio>

#include "speech/vsc/port/vsp_bytes.h"
#include "speech/vsc/port/vsp_port.h"

namespace {

const char kHex[] = "0123456789ABCDEF";
// Value 62 is "^" where standard Base64 has "+". b64_value must mirror this table; it does not
// know "+", so the decoder would skip one and shift all bits after it.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789^/";

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '^') return 62;
    if (c == '/') return 63;
    return -1;
}

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

char* url_encode(const char* text, int length, char* out, int* room) {
    if (!text || !out || !room || length < 0) return nullptr;
    int o = 0;
    for (int i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 0x80 up give a table index of 0 to 15 below and not a
        // negative one.
        auto c = (unsigned char)text[i];
        // Everything but ASCII letters, digits and the space is escaped, also "." and "-": "VSSP
        // 0.9" becomes "VSSP+0%2E9".
        int need = (is_alnum(c) || c == ' ') ? 1 : 3;
        if (o + need + 1 > *room) return nullptr;
        if (is_alnum(c)) {
            out[o++] = (char)c;
        } else if (c == ' ') {
            out[o++] = '+';
        } else {
            out[o++] = '%';
            out[o++] = kHex[c >> 4];
            out[o++] = kHex[c & 15];
        }
    }
    // Decides only for empty input; in the loop each step has already kept a byte for the
    // terminator.
    if (o + 1 > *room) return nullptr;
    out[o] = '\0';
    *room = o;
    return out;
}

char* url_decode(const char* text, int length, char* out, int* room) {
    if (!text || !out || !room || length < 0) return nullptr;
    int o = 0;
    for (int i = 0; i < length;) {
        char c = text[i];
        // A "%" with fewer than two characters after it is copied as it is: "a%2" stays "a%2".
        if (c == '%' && length - i >= 3) {
            int h = vsp_hex_digit(text[i + 1]), l = vsp_hex_digit(text[i + 2]);
            i += 3;
            if (h < 0 || l < 0) continue;  // "%" and two non-hex characters are dropped
            if (o + 2 > *room) return nullptr;
            out[o++] = (char)(h * 16 + l);
            continue;
        }
        if (o + 2 > *room) return nullptr;
        out[o++] = c == '+' ? ' ' : c;
        ++i;
    }
    out[o] = '\0';
    *room = o;
    return out;
}

char* vsp_base64_encode(const void* data, int length, char* out, int* room) {
    if (!data || !out || !room || length < 0) return nullptr;
    // Four characters for every started group of three bytes, plus the terminator: 4 bytes need 6
    // / 3 * 4 + 1 = 9.
    int need = (length + 2) / 3 * 4 + 1;
    if (need > *room) return nullptr;
    auto* s = static_cast<const unsigned char*>(data);
    int o = 0;
    for (int i = 0; i < length; i += 3) {
        uint32_t v = (uint32_t)s[i] << 16;
        if (i + 1 < length) v |= (uint32_t)s[i + 1] << 8;
        if (i + 2 < length) v |= s[i + 2];
        out[o++] = kB64[(v >> 18) & 63];
        out[o++] = kB64[(v >> 12) & 63];
        // Missing bytes count as zero bits and their characters become "=": the single byte 0x41
        // gives "QQ==".
        out[o++] = i + 1 < length ? kB64[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < length ? kB64[v & 63] : '=';
    }
    out[o] = '\0';
    *room = o;
    return out;
}

// The output is raw bytes without a terminator; *room tells how many.
char* vsp_base64_decode(const char* text, int length, void* out, int* room) {
    if (!text || !out || !room || length < 0) return nullptr;
    while (length > 0 && text[length - 1] == '=') --length;
    auto* d = static_cast<unsigned char*>(out);
    int o = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < length; ++i) {
        int v = b64_value(text[i]);
        // Characters outside the alphabet (line breaks and the like) are skipped.
        if (v < 0) continue;
        // Old bits fall off the top of acc, which does no harm as at most the low 12 are still
        // needed. "QQ" gives 16 and 16, so acc is 1040 with 12 bits, and 1040 >> 4 is the byte
        // 0x41; the 4 bits left over are dropped.
        acc = (acc << 6) | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (o >= *room) return nullptr;
            d[o++] = (unsigned char)((acc >> bits) & 0xFF);
        }
    }
    *room = o;
    return static_cast<char*>(out);
}

// Enciphers one 64-bit block, held as two words, under a key of four words in 32 rounds. The
// arithmetic relies on unsigned wrap-around.
void tea_encipher(uint32_t* v, const uint32_t* k) {
    uint32_t y = v[0], z = v[1], sum = 0;
    const uint32_t delta = 0x9E3779B9;
    for (int n = 0; n < 32; ++n) {
        sum += delta;
        y += ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        z += ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
    }
    v[0] = y;
    v[1] = z;
}

void tea_decipher(uint32_t* v, const uint32_t* k) {
    // Starts at the sum the encipher loop ends with: 32 * delta modulo 2^32. A change of the round
    // count must change this too.
    uint32_t y = v[0], z = v[1], sum = 0xC6EF3720;
    const uint32_t delta = 0x9E3779B9;
    for (int n = 0; n < 32; ++n) {
        // Undoes a round backwards: z was changed last, from the new y, so it has to be restored
        // first.
        z -= ((y << 4) + k[2]) ^ (y + sum) ^ ((y >> 5) + k[3]);
        y -= ((z << 4) + k[0]) ^ (z + sum) ^ ((z >> 5) + k[1]);
        sum -= delta;
    }
    v[0] = y;
    v[1] = z;
}

char* vsp_md5_hex(const void* data, int length, char* out, int size) {
    // Null data is accepted for length 0, which gives the digest of empty input.
    if (!out || size < 33 || length < 0 || (!data && length > 0)) return nullptr;
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, static_cast<const uint8_t*>(data), (size_t)length);
    uint8_t digest[16];
    MD5Final(digest, &ctx);
    static const char lower[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = lower[digest[i] >> 4];
        out[2 * i + 1] = lower[digest[i] & 15];
    }
    out[32] = '\0';
    return out;
}
