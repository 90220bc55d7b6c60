#pragma once

// Byte order and hexadecimal digits for the whole map engine: the engine's
// files (tile caches, offline blocks, bitmaps) keep 32-bit fields low byte
// first, at any alignment; HexDigitValue reads one digit of a chunk size or an
// escape.

#include <cstdint>

namespace mapengine {

inline void PutLittleEndian32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint32_t GetLittleEndian32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// 0-15 for "0"-"9", "a"-"f" and "A"-"F"; -1 for any other byte.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace mapengine
