/*
 * Makes random UUIDs and converts between their 16 bytes and the 36-character text. Both
 * directions share one layout, with dashes at text positions 8, 13, 18 and 23.
 */
#include "platform/foundation/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace platform {

UUID UUID::random() {
    UUID u;
    size_t filled = 0;
    while (filled < u.bytes.size()) {
        // getrandom may return fewer bytes than asked for, so each round continues at filled; an
        // interrupted call is simply repeated.
        ssize_t n = getrandom(u.bytes.data() + filled, u.bytes.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel random source: the C++ library's device is the next best.
            std::random_device device;
            // Keeps the bytes already received, and reaching the full size also ends the outer
            // loop.
            for (; filled < u.bytes.size(); ++filled) u.bytes[filled] = static_cast<uint8_t>(device());
        }
    }
    // The low four bits stay random: 0xAB becomes 0x4B.
    u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x40);  // version 4
    u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

std::string UUID::toString() const {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    // With the length fixed, four dashes leave 32 digits, so exactly 16 bytes are filled and no
    // index runs past the end. Version and variant bits are not checked.
    if (text.size() != 36) return std::nullopt;
    UUID u;
    size_t b = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = 0, lo = 0;
        for (int* out : {&hi, &lo}) {
            char c = text[i++];
            if (c >= '0' && c <= '9') {
                *out = c - '0';
            } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
                *out = (c | 0x20) - 'a' + 10;
            } else {
                return std::nullopt;
            }
        }
        u.bytes[b++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return u;
}

}  // namespace platform
