#pragma once

// Byte order and hexadecimal digits, written once for the platform layer and
// the layers above it: fixed-width little-endian integers put into and read
// from byte buffers (any alignment; the caller owns the four bytes), and the
// value of one hexadecimal digit.

#include <cstdint>
#include <string>

namespace platform {

inline void putLittleEndian32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint32_t getLittleEndian32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The four bytes of `v`, low byte first, at the end of `out`.
inline void appendLittleEndian32(std::string& out, std::uint32_t v) {
    unsigned char bytes[4];
    putLittleEndian32(bytes, v);
    out.append(reinterpret_cast<const char*>(bytes), 4);
}

// The four bytes at `at` of a byte string (the caller checks they are there).
inline std::uint32_t getLittleEndian32(const std::string& bytes, std::size_t at) {
    return getLittleEndian32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

// 0-15 for "0"-"9", "a"-"f" and "A"-"F"; -1 for any other byte.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace platform
