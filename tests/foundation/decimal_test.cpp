/*
 * Checks decimal parsing, rounding, comparison and conversion against exact expected values.
 * Literals go through dec(), which turns text into a value, and that value is then compared as
 * text, as a number, or as a double or 64-bit integer. The last test builds values from a sign,
 * significand and exponent and requires them to match the parsed literal. The tests share no state
 * and can run in any order.
 */
#include "platform/foundation/decimal.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

using platform::Decimal;

namespace {

// A literal that fails to parse is reported here with its text, and the test goes on with a
// default Decimal instead of reading an empty optional.
Decimal dec(std::string_view text) {
    auto d = Decimal::parse(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(Decimal());
}

}  // namespace

TEST(DecimalTest, CanonicalText) {
    const struct {
        const char* literal;
        const char* text;
    } cases[] = {
        {"0", "0"},
        {"-0", "0"},
        {"0.000", "0"},
        {"1E5", "100000"},
        {"1e+5", "100000"},
        {"1.50", "1.5"},
        {"-1.50", "-1.5"},
        {"0.1", "0.1"},
        {"1e-5", "0.00001"},
        {"12.345e1", "123.45"},
        {"+7", "7"},
        {".5", "0.5"},
        {"5.", "5"},
        {"00012", "12"},
        {"120", "120"},
        {"18446744073709551616", "18446744073709551616"},
        {"-9223372036854775809", "-9223372036854775809"},
        {"123456789012345678901234567890.12345678", "123456789012345678901234567890.12345678"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dec(c.literal).toString(), c.text) << c.literal;
    }
    // Both ends of the exponent range print in full, without an exponent: 1e-128 is "0.", 127
    // zeros and a 1, so 128 places after the point.
    EXPECT_EQ(dec("1e127").toString(), std::string("1").append(127, '0'));
    EXPECT_EQ(dec("1e-128").toString(), std::string("0.").append(127, '0').append("1"));
    // Trailing zeros of a long integer do not count against the digit limit.
    const std::string tenToThe60 = std::string("1").append(60, '0');
    EXPECT_EQ(dec(tenToThe60).toString(), tenToThe60);
}

TEST(DecimalTest, RejectsMalformedOrOutOfRangeLiterals) {
    // The whole text must be a number, so a space at either end is refused. 1e128000 and 1e-200
    // are well formed but out of range.
    for (const char* bad : {"", "-", "+", ".", "e5", "1e", "1e+", "1.2.3", "0x10", " 1", "1 ", "1,5", "nan", "inf",
                            "1e128000", "1e-200", "--1"}) {
        EXPECT_FALSE(Decimal::parse(bad).has_value()) << bad;
    }
}

TEST(DecimalTest, KeepsThirtyEightDigitsAndRoundsBeyond) {
    std::string digits38 = "12345678901234567890123456789012345678";
    EXPECT_EQ(dec(digits38).toString(), digits38);
    EXPECT_EQ(dec("0." + digits38).toString(), "0." + digits38);
    // The 39th digit rounds half up.
    EXPECT_EQ(dec(digits38 + "5").toString(),
              "12345678901234567890123456789012345679"
              "0");
    EXPECT_EQ(dec(digits38 + "4").toString(), digits38 + "0");
    // Rounding 39 nines carries through every digit and gives 10 to the 39th, one digit longer
    // than the input.
    EXPECT_EQ(dec(std::string(39, '9')).toString(), std::string("1").append(39, '0'));
}

TEST(DecimalTest, ComparesExactly) {
    EXPECT_EQ(dec("1.50"), dec("1.5"));
    EXPECT_EQ(dec("100"), dec("1e2"));
    EXPECT_EQ(dec("-0"), dec("0"));
    // The two differ only in the 20th decimal place, which a comparison through double would miss.
    EXPECT_LT(dec("0.1"), dec("0.10000000000000000001"));
    EXPECT_LT(dec("-2"), dec("-1.99"));
    EXPECT_LT(dec("-1"), dec("0"));
    EXPECT_LT(dec("99"), dec("1e2"));
    EXPECT_GT(dec("12345678901234567890123456789012345678"), dec("1234567890123456789012345678901234567.7"));
}

TEST(DecimalTest, ConvertsToDoubleAndInteger) {
    EXPECT_EQ(dec("0.1").toDouble(), 0.1);
    EXPECT_EQ(dec("-2.5e-3").toDouble(), -0.0025);
    // 2^53 + 1 lies halfway between two doubles, and the tie goes to the even one, 2^53.
    EXPECT_EQ(dec("9007199254740993").toDouble(), 9007199254740992.0);
    EXPECT_EQ(dec("1e127").toDouble(), 1e127);

    // The fraction is cut toward zero; rounding down would give -3.
    EXPECT_EQ(dec("-2.9").toInt64(), -2);
    EXPECT_EQ(dec("9223372036854775807").toInt64(), INT64_MAX);
    // One past the largest value is held at the limit, not wrapped around.
    EXPECT_EQ(dec("9223372036854775808").toInt64(), INT64_MAX);
    EXPECT_EQ(dec("-9223372036854775808").toInt64(), INT64_MIN);
    EXPECT_EQ(dec("-1e30").toInt64(), INT64_MIN);
    EXPECT_EQ(dec("1e-100").toInt64(), 0);

    EXPECT_EQ(dec("12e3").exactInt64(), 12000);
    // Unlike toInt64(), exactInt64() neither cuts nor clamps: a fraction or a value out of range
    // gives an empty result.
    EXPECT_FALSE(dec("1.5").exactInt64().has_value());
    EXPECT_FALSE(dec("9223372036854775808").exactInt64().has_value());
    // The magnitude of INT64_MIN, 2^63, does not fit in int64_t, so negating it there would
    // overflow.
    EXPECT_EQ(Decimal::fromInt64(INT64_MIN).toString(), "-9223372036854775808");
    EXPECT_EQ(Decimal::fromUInt64(UINT64_MAX).toString(), "18446744073709551615");
    EXPECT_EQ(Decimal::fromDouble(0.1)->toString(), "0.1");
    EXPECT_EQ(Decimal::fromDouble(-1e20)->toString(), "-100000000000000000000");
    EXPECT_FALSE(Decimal::fromDouble(std::nan("")).has_value());
}

TEST(DecimalTest, FromSignificandMatchesTheLiteral) {
    const struct {
        bool negative;
        uint64_t significand;
        long exponent;
        const char* literal;
    } cases[] = {
        {false, 0, 0, "0"},
        {true, 0, -3, "-0.000"},
        {false, 15, -1, "1.5"},
        {false, 1500, -3, "1.500"},
        {true, 42, 0, "-42"},
        {false, 1, 127, "1e127"},
        {false, 1, -128, "1e-128"},
        {false, 10, 126, "1e127"},
        {false, 1, 128, "1e128"},  // brought back into range by moving the zeros out
        {false, UINT64_MAX, 0, "18446744073709551615"},
        {false, 9999999999999999999ull, -19, "0.9999999999999999999"},
    };
    for (const auto& c : cases) {
        auto d = Decimal::fromSignificand(c.negative, c.significand, c.exponent);
        ASSERT_TRUE(d.has_value()) << c.literal;
        EXPECT_EQ(*d, dec(c.literal)) << c.literal;
        EXPECT_EQ(d->toString(), dec(c.literal).toString()) << c.literal;
        EXPECT_EQ(d->isNegative(), dec(c.literal).isNegative()) << c.literal;
        // Comparing sign and exponent as well as value shows that both ways of building a number
        // agree in form, as for 1500 with exponent -3 and "1.500".
        EXPECT_EQ(d->exponent(), dec(c.literal).exponent()) << c.literal;
    }
    EXPECT_FALSE(Decimal::fromSignificand(false, 1, -129).has_value());
    EXPECT_FALSE(Decimal::fromSignificand(false, 1, 1000000).has_value());
    // Bringing exponent 200 down to 127 would add 73 zeros to 1234, making 77 digits, more than
    // the 38 that are kept.
    EXPECT_FALSE(Decimal::fromSignificand(false, 1234, 200).has_value());
    std::string text;
    Decimal::fromSignificand(true, 5, -2)->appendTo(text);
    dec("120").appendTo(text);
    EXPECT_EQ(text, "-0.05120");
}
