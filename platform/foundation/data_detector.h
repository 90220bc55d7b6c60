#pragma once
// The data detector: finds links and phone numbers in text.
//
// Links: text starting with "http://" or "https://" (any case), or with
// "www." (taken as http), not directly after an ASCII letter or digit, running to the next space,
// control character, quotation mark, angle bracket or non-ASCII character;
// closing punctuation at its end (. , ; : ! ? ' and an unmatched ")") is left
// out. Phone numbers: an optional "+", then digits with single spaces,
// dashes, dots or parentheses between them, 7 to 15 digits in all, neither
// directly after nor directly before an ASCII letter or digit (Chinese text
// runs into numbers and links without spaces), outside links.
// Addresses are not detected here: the kind can be asked for, but it
// yields no matches. Matches come in text order; ranges are UTF-16 units.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum TextCheckingType : uint64_t {
    kTextCheckingTypeAddress = 16,
    kTextCheckingTypeLink = 32,
    kTextCheckingTypePhoneNumber = 2048,
};

struct TextCheckingResult {
    TextCheckingType type = kTextCheckingTypeLink;
    size_t location = 0;  // UTF-16 units
    size_t length = 0;
    std::string url;                                                     // links
    std::string phoneNumber;                                             // phone numbers, as written
    std::vector<std::pair<std::string, std::string>> addressComponents;  // addresses

    static TextCheckingResult link(size_t location, size_t length, std::string url) {
        return {kTextCheckingTypeLink, location, length, std::move(url), {}, {}};
    }
    bool contains(size_t index) const { return index >= location && index < location + length; }
    bool operator==(const TextCheckingResult&) const = default;
};

class DataDetector {
public:
    // Nothing for a mask with none of the kinds above.
    static std::optional<DataDetector> create(uint64_t types);
    uint64_t types() const { return types_; }
    std::vector<TextCheckingResult> matchesInString(const std::string& utf8) const;

private:
    explicit DataDetector(uint64_t types) : types_(types) {}
    uint64_t types_;
};

}  // namespace platform
