/*
 * Converts bytes to base64 text and back, with both directions taking their symbols from the same
 * alphabet string. Encoding cuts three bytes into four 6-bit indexes; decoding gathers 6-bit
 * values in an accumulator and takes a byte out whenever eight bits are there.
 */
#include "platform/foundation/base64.h"

namespace platform {

namespace {

const char* alphabetOf(Base64Alphabet a) {
    return a == Base64Alphabet::Standard ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                         : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

}  // namespace

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool padded) {
    const char* table = alphabetOf(alphabet);
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        out += table[n >> 18];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
        out += table[n & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. "Ma" gives the indexes 19, 22 and 4, so "TWE="; a
        // single "M" gives "TQ==".
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += table[n >> 18];
        out += table[(n >> 12) & 63];
        if (rest == 2) out += table[(n >> 6) & 63];
        if (padded) out.append(3 - rest, '=');
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text, Base64Alphabet alphabet) {
    int8_t values[256];
    // -1 marks a character outside the chosen alphabet.
    for (int8_t& v : values) v = -1;
    const char* table = alphabetOf(alphabet);
    for (int k = 0; k < 64; ++k) values[static_cast<uint8_t>(table[k])] = static_cast<int8_t>(k);

    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    size_t symbols = 0, pads = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++pads;
            continue;
        }
        int8_t v = values[static_cast<uint8_t>(c)];
        // Once a pad was seen, a further symbol is refused, so "TQ==TWE=" does not decode.
        if (v < 0 || pads > 0) return std::nullopt;
        ++symbols;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // At most six bits are left over from before, so one symbol completes at most one byte.
        // Older bits shift out of the unsigned accumulator harmlessly.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // A group of one symbol cannot be written; padding must complete the group.
    if (symbols % 4 == 1) return std::nullopt;
    // "TWE=" passes with 3 + 1 characters; "TQ=" fails with 2 + 1, though "TQ" without padding is
    // accepted.
    if (pads > 0 && (pads > 2 || (symbols + pads) % 4 != 0)) return std::nullopt;
    return out;
}

}  // namespace platform
