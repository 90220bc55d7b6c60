/*
 * Holds a decimal number as a sign, a 128-bit significand split into two 64-bit halves, and a
 * power of ten. Text, integers and doubles are reduced to a significand and exponent, then go
 * through DecimalAccess, which strips trailing zeros and checks the exponent range before it fills
 * the fields. Output and comparison work on the significand's decimal digits. Conversion to
 * int64_t truncates and clamps, and exactInt64 builds on it to accept whole numbers in range.
 */
#include "platform/foundation/decimal.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace platform {

using u128 = unsigned __int128;

namespace {

// `n` may be at most 38: 10^38 still fits in 128 bits, 10^39 does not.
constexpr u128 pow10u(int n) {
    u128 r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

const u128 kTenTo38 = pow10u(38);

// Zero counts as one digit.
int digitCount(u128 m) {
    int n = 1;
    while (m >= 10) {
        m /= 10;
        ++n;
    }
    return n;
}

// The digits of m into the end of buf; returns where they start. 128-bit
// division is a library call, so the low part goes through 64 bits.
char* digitsInto(u128 m, char* end) {
    char* p = end;
    while (m > UINT64_MAX) {
        *--p = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    }
    auto small = static_cast<uint64_t>(m);
    do {
        *--p = static_cast<char>('0' + small % 10);
        small /= 10;
    } while (small != 0);
    return p;
}

// The buffer has room for the 39 digits a 128-bit number can have.
std::string digitsOf(u128 m) {
    char buf[48];
    char* p = digitsInto(m, buf + sizeof buf);
    return std::string(p, buf + sizeof buf);
}

}  // namespace

// Splits the shortest text that reads back as the same double: 125.0 prints as "1.25e+02" and
// gives the digits "125" and exponent 2, the power of the first digit. The sign is dropped, so
// callers add it themselves. `d` must be finite, since the text of an infinity has no "e" to split
// at.
std::pair<std::string, int> shortestDecimalDigits(double d) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string_view text(buf, res.ptr - buf);
    size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    // from_chars takes a minus sign but not a plus, so the plus is stepped over.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return {digits, exp};
}

struct DecimalAccess {
    static u128 mantissa(const Decimal& d) { return (static_cast<u128>(d.hi_) << 64) | d.lo_; }

    static std::optional<Decimal> finish(bool negative, u128 m, long exp) {
        while (exp > Decimal::kMaxExponent && m * 10 < kTenTo38) {
            m *= 10;
            --exp;
        }
        // An exponent outside the range gives nothing; a number that is too small is not rounded
        // to zero.
        if (exp > Decimal::kMaxExponent || exp < Decimal::kMinExponent) return std::nullopt;
        Decimal d;
        d.lo_ = static_cast<uint64_t>(m);
        d.hi_ = static_cast<uint64_t>(m >> 64);
        d.exponent_ = static_cast<int16_t>(exp);
        d.negative_ = negative;
        return d;
    }

    // Builds a decimal from a significand below 10^38; moves trailing zeros into
    // the exponent, and back out when the exponent would leave the range.
    static std::optional<Decimal> make(bool negative, u128 m, long exp) {
        // Zero has one form, without sign or exponent, so "-0" and "0.00" come out the same.
        if (m == 0) return Decimal();
        if (m <= UINT64_MAX) return make64(negative, static_cast<uint64_t>(m), exp);
        while (m % 10 == 0 && exp < Decimal::kMaxExponent) {
            m /= 10;
            ++exp;
        }
        return finish(negative, m, exp);
    }

    // The same for a significand of 64 bits, where dividing by ten is cheap.
    static std::optional<Decimal> make64(bool negative, uint64_t m, long exp) {
        if (m == 0) return Decimal();
        // 1500 with exponent 0 becomes 15 with exponent 2. Zeros stay in the significand once the
        // exponent has reached its upper limit.
        while (m % 10 == 0 && exp < Decimal::kMaxExponent) {
            m /= 10;
            ++exp;
        }
        if (exp >= Decimal::kMinExponent && exp <= Decimal::kMaxExponent) {
            Decimal d;
            d.lo_ = m;
            d.exponent_ = static_cast<int16_t>(exp);
            d.negative_ = negative;
            return d;
        }
        return finish(negative, m, exp);
    }
};

std::optional<Decimal> Decimal::fromSignificand(bool negative, uint64_t significand, long exponent) {
    return DecimalAccess::make64(negative, significand, exponent);
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The first 19 significant digits gather in 64 bits, the rest (rare) in 128.
    uint64_t m64 = 0;
    u128 m = 0;
    int kept = 0;           // significant digits in m64, then m
    long exp = 0;           // power of ten applied to m
    int firstDropped = -1;  // the first digit that did not fit, for rounding
    bool anyDigit = false;
    auto take = [&](char c, bool fraction) {
        anyDigit = true;
        int digit = c - '0';
        // Leading zeros do not use up digits, but after the point they still lower the exponent:
        // "0.005" ends as 5 with exponent -3.
        if (kept == 0 && digit == 0) {
            if (fraction) --exp;
            return;
        }
        // Any 19-digit number fits in 64 bits; a 20th digit might not, so from there on the value
        // moves to `m`.
        if (kept < 19) {
            m64 = m64 * 10 + static_cast<unsigned>(digit);
            ++kept;
            if (fraction) --exp;
        } else if (kept < kMaxDigits) {
            if (kept == 19) m = m64;
            m = m * 10 + static_cast<unsigned>(digit);
            ++kept;
            if (fraction) --exp;
        } else {
            if (firstDropped < 0) firstDropped = digit;
            // A dropped digit before the point still makes the number ten times larger, so the
            // exponent takes it up. One dropped after the point changes only the rounding.
            if (!fraction) ++exp;
        }
    };
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) take(text[i], false);
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) take(text[i], true);
    }
    // "5." and ".5" are accepted; a lone sign or point is not.
    if (!anyDigit) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        long e = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Further digits are read but no longer counted, so a very long exponent cannot
            // overflow `e`. By then it is far beyond what the 16-bit exponent field holds.
            if (e < 1000000) e = e * 10 + (text[i] - '0');
        }
        exp += expNegative ? -e : e;
    }
    if (i != text.size()) return std::nullopt;
    if (kept <= 19) return DecimalAccess::make64(negative, m64, exp);
    if (m == 0) return Decimal();
    // Rounds by the first dropped digit, with 5 going away from zero since the sign is kept apart.
    if (firstDropped >= 5) {
        ++m;
        // Rounding up a row of nines can reach 10^38, one digit too many; dividing by ten is exact
        // there.
        if (m == kTenTo38) {
            m /= 10;
            ++exp;
        }
    }
    return DecimalAccess::make(negative, m, exp);
}

Decimal Decimal::fromInt64(int64_t value) {
    // Adding 1 before negating keeps INT64_MIN from overflowing, as its magnitude does not fit in
    // an int64_t.
    uint64_t m = value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
    return *DecimalAccess::make64(value < 0, m, 0);
}

Decimal Decimal::fromUInt64(uint64_t value) { return *DecimalAccess::make64(false, value, 0); }

std::optional<Decimal> Decimal::fromDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value == 0) return Decimal();
    // Starts from the shortest digits, not the exact binary value, so 0.1 becomes 1 with exponent
    // -1.
    auto [digits, exp] = shortestDecimalDigits(value);
    u128 m = 0;
    for (char c : digits) m = m * 10 + static_cast<unsigned>(c - '0');
    // The exponent moves from the first digit to the last: "125" with exponent 2 gives 2 - 3 + 1 =
    // 0.
    return DecimalAccess::make(value < 0, m, exp - static_cast<long>(digits.size()) + 1);
}

void Decimal::appendTo(std::string& out) const {
    if (isZero()) {
        out += '0';
        return;
    }
    char buf[48];
    char* end = buf + sizeof buf;
    char* digits = digitsInto(DecimalAccess::mantissa(*this), end);
    const int n = static_cast<int>(end - digits);
    const int e = exponent_;
    if (negative_) out += '-';
    // Writes plain digits, never an exponent. 12 with exponent 3 is "12000"; 12345 with -2 splits
    // after n + e = 3 digits into "123.45"; 5 with -3 needs two zeros after the point, "0.005".
    if (e >= 0) {
        out.append(digits, end);
        out.append(static_cast<size_t>(e), '0');
    } else if (-e < n) {
        out.append(digits, static_cast<size_t>(n + e));
        out += '.';
        out.append(digits + n + e, end);
    } else {
        out += "0.";
        out.append(static_cast<size_t>(-e - n), '0');
        out.append(digits, end);
    }
}

std::string Decimal::toString() const {
    std::string out;
    appendTo(out);
    return out;
}

std::string Decimal::significandDigits() const { return digitsOf(DecimalAccess::mantissa(*this)); }

double Decimal::toDouble() const {
    if (isZero()) return 0;
    // Goes through text so that from_chars rounds once, from the exact decimal value.
    std::string text = significandDigits() + "e" + std::to_string(exponent_);
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return negative_ ? -d : d;
}

bool Decimal::isInteger() const {
    if (exponent_ >= 0) return true;
    // The power of ten would not fit in 128 bits here, and it is larger than the significand, so
    // only zero can be a multiple of it.
    if (-exponent_ > kMaxDigits) return isZero();
    return DecimalAccess::mantissa(*this) % pow10u(-exponent_) == 0;
}

// Cuts the fraction toward zero, so -2.7 gives -2, and clamps what lies outside the range to
// INT64_MIN or INT64_MAX.
int64_t Decimal::toInt64() const {
    u128 m = DecimalAccess::mantissa(*this);
    const u128 limit = negative_ ? static_cast<u128>(INT64_MAX) + 1 : static_cast<u128>(INT64_MAX);
    if (exponent_ >= 0) {
        for (int i = 0; i < exponent_ && m != 0; ++i) {
            // Stopping as soon as the limit is passed keeps the multiplication from overflowing
            // 128 bits; the check after the loop then clamps.
            if (m > limit) break;
            m *= 10;
        }
    } else {
        m = -exponent_ > kMaxDigits ? 0 : m / pow10u(-exponent_);
    }
    if (m > limit) return negative_ ? INT64_MIN : INT64_MAX;
    // The magnitude of INT64_MIN cannot be negated as an int64_t, so it is returned by name.
    if (negative_) return m == static_cast<u128>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(m);
    return static_cast<int64_t>(m);
}

std::optional<int64_t> Decimal::exactInt64() const {
    if (!isInteger()) return std::nullopt;
    int64_t n = toInt64();
    // Converting back exposes a clamped result: 1e30 is whole but comes back as INT64_MAX, which
    // differs.
    if (Decimal::fromInt64(n) != *this) return std::nullopt;
    return n;
}

std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
    bool aNeg = negative_ && !isZero();
    bool bNeg = other.negative_ && !other.isZero();
    if (aNeg != bNeg) return aNeg ? std::strong_ordering::less : std::strong_ordering::greater;
    u128 a = DecimalAccess::mantissa(*this);
    u128 b = DecimalAccess::mantissa(other);
    std::strong_ordering magnitude = std::strong_ordering::equal;
    if (a == 0 || b == 0) {
        magnitude = (a != 0) <=> (b != 0);
    } else {
        int da = digitCount(a), db = digitCount(b);
        // The power of ten of the first digit. When these differ they settle the order without any
        // scaling: 5000 has 3 and 123 has 2.
        int adjA = exponent_ + da - 1, adjB = other.exponent_ + db - 1;
        if (adjA != adjB) {
            magnitude = adjA <=> adjB;
        } else {
            // Same leading power: line both significands up to the same length.
            if (da < db) a *= pow10u(db - da);
            // For 120 against 123.4, held as 12 and 1234, both with leading power 2, the shorter
            // is padded to 1200 and compares as less.
            if (db < da) b *= pow10u(da - db);
            magnitude = a <=> b;
        }
    }
    // Between two negative numbers the larger magnitude is the smaller value; comparing 0 with an
    // ordering reverses it.
    if (aNeg) return 0 <=> magnitude;
    return magnitude;
}

}  // namespace platform
