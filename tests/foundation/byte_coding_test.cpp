/*
 * Checks that a 32-bit word is stored low byte first and read back unchanged, in a raw buffer and
 * in a string, and that a character maps to its hex value or to -1. Both tests walk a table; in
 * the first, each value goes through the write and read functions in turn.
 */
#include "platform/foundation/byte_coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ByteCodingTest, LittleEndian32PutsLowByteFirstAndReadsBack) {
    struct Case {
        std::uint32_t value;
        unsigned char bytes[4];
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0}},
        {1, {1, 0, 0, 0}},
        {0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {0x80000000, {0, 0, 0, 0x80}},  // the top bit stays out of sign extension
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        // One byte in, so the word sits off its alignment.
        unsigned char buffer[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        platform::putLittleEndian32(buffer + 1, c.value);
        EXPECT_EQ(buffer[0], 0xAA);
        EXPECT_EQ(buffer[5], 0xAA);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[1 + i], c.bytes[i]) << c.value << " byte " << i;
        EXPECT_EQ(platform::getLittleEndian32(buffer + 1), c.value);

        std::string text = "x";
        platform::appendLittleEndian32(text, c.value);
        // The "x" takes one byte and the word four; a wrong size stops the test before the read at
        // offset 1.
        ASSERT_EQ(text.size(), 5u);
        EXPECT_EQ(platform::getLittleEndian32(text, 1), c.value);
    }
}

TEST(ByteCodingTest, HexDigitValueOfEveryKindOfByte) {
    // The misses include the direct neighbours of the valid ranges: '/' and ':' around the digits,
    // '@' and 'G', '`' and 'g' around the letters.
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},  {'F', 15},
        {'7', 7},  {'c', 12}, {'D', 13}, {'g', -1}, {'G', -1},  {'/', -1},
        {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {static_cast<char>(0xC3), -1},  // a UTF-8 lead byte
    };
    for (const auto& [c, value] : cases) EXPECT_EQ(platform::hexDigitValue(c), value) << static_cast<int>(c);
}

}  // namespace
