#pragma once

// Base64 as RFC 4648 defines it: the standard alphabet (section 4) or the
// URL-safe one (section 5), "=" filling the last group, no line breaks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Base64Alphabet { Standard, UrlSafe };

std::string base64Encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                         bool padded = true);
inline std::string base64Encode(const std::vector<uint8_t>& bytes, Base64Alphabet alphabet = Base64Alphabet::Standard,
                                bool padded = true) {
    return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), alphabet, padded);
}

// Reads base64 with or without the "=" padding; white space (space, tab, CR,
// LF) is skipped. Nothing for any other character outside the alphabet, a
// padding in the middle or a length no encoder makes.
std::optional<std::string> base64Decode(std::string_view text, Base64Alphabet alphabet = Base64Alphabet::Standard);

}  // namespace platform
