#pragma once

// The exact decimal number that JSON numbers, money amounts and long ids are
// kept as, so that a reply's digits survive a round trip unchanged.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// An exact decimal number: sign, up to 38 significant decimal digits and a
// power of ten between -128 and 127. It keeps the value its literal wrote ("0.1"
// is one tenth, not the nearest double).
class Decimal {
public:
    static constexpr int kMaxDigits = 38;
    static constexpr int kMinExponent = -128;
    static constexpr int kMaxExponent = 127;

    Decimal() = default;  // zero

    // Reads [+-]digits[.digits][(e|E)[+-]digits], or [+-].digits; nothing else
    // (no white space, no trailing text). More than 38 significant digits are
    // rounded half-up to 38; a value beyond the exponent range yields nothing.
    static std::optional<Decimal> parse(std::string_view text);
    // significand × 10^exponent, exactly; nothing beyond the exponent range.
    // Zero (of either sign) is the plain zero, as parse makes it.
    static std::optional<Decimal> fromSignificand(bool negative, uint64_t significand, long exponent);
    static Decimal fromInt64(int64_t value);
    static Decimal fromUInt64(uint64_t value);
    // The shortest decimal that reads back as the same double; nothing for NaN
    // and infinities.
    static std::optional<Decimal> fromDouble(double value);

    // Canonical text: plain notation, no exponent, no trailing fraction zeros,
    // "0" for zero ("1E5" -> "100000", "1.50" -> "1.5", "-0" -> "0").
    std::string toString() const;
    // The same text appended to `out`, without a temporary string.
    void appendTo(std::string& out) const;
    double toDouble() const;  // correctly rounded
    // Truncates toward zero; saturates at the int64 limits.
    int64_t toInt64() const;
    // The exact integer when the value is a whole number within int64.
    std::optional<int64_t> exactInt64() const;

    bool isZero() const { return lo_ == 0 && hi_ == 0; }
    bool isNegative() const { return negative_; }
    bool isInteger() const;
    // Significand digits and power of ten, with trailing zeros moved into the
    // exponent: 1.50 is ("15", -1).
    std::string significandDigits() const;
    int exponent() const { return exponent_; }

    std::strong_ordering operator<=>(const Decimal& other) const;
    bool operator==(const Decimal& other) const { return (*this <=> other) == 0; }

private:
    uint64_t lo_ = 0;  // significand, low and high halves of a 128-bit number
    uint64_t hi_ = 0;
    int16_t exponent_ = 0;
    bool negative_ = false;

    friend struct DecimalAccess;
};

// The shortest decimal digits that read back as `d` (finite, non-zero; the
// sign is ignored) and the power of ten of the first digit: 1234.5 is
// ("12345", 3).
std::pair<std::string, int> shortestDecimalDigits(double d);

}  // namespace platform
