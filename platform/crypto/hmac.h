#pragma once

// HMAC-SHA1 (RFC 2104), as the sign-in services expect their requests signed.

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

using SHA1Digest = std::array<uint8_t, 20>;

SHA1Digest hmacSha1(std::string_view key, std::string_view data);

}  // namespace platform
