#pragma once

// SHA-256, for names that must not collide even when an outsider picks the input.

#include <string>
#include <string_view>

namespace platform {

// The digest as 64 lowercase hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace platform
