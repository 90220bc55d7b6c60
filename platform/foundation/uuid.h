#pragma once

// Random (version 4) UUIDs and their text form, upper-case hexadecimal in
// groups of 8-4-4-4-12 ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct UUID {
    std::array<uint8_t, 16> bytes{};

    // From the system's random source.
    static UUID random();
    // Reads the text form in either case; nothing for anything else.
    static std::optional<UUID> parse(std::string_view text);
    std::string toString() const;

    bool operator==(const UUID&) const = default;
};

// The text of a new random UUID.
inline std::string newUUIDString() { return UUID::random().toString(); }

}  // namespace platform
