/*
 * Checks that a 32-bit value is written and read low byte first, and that the hex digits tried in
 * either case give their value while the other bytes tried give -1.
 */
#include "map/engine/runtime/byte_coding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace mapengine {
namespace {

TEST(EngineByteCodingTest, LittleEndian32PutsLowByteFirstAndReadsBack) {
    struct Case {
        std::uint32_t value;
        unsigned char bytes[4];
    };
    const Case cases[] = {
        {0, {0, 0, 0, 0}},
        {0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {0x80000000, {0, 0, 0, 0x80}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        // The 0xAA bytes on both sides reveal a write outside the four. Starting at offset 1 also
        // hands the functions an address that need not be 4-byte aligned.
        unsigned char buffer[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        PutLittleEndian32(buffer + 1, c.value);
        EXPECT_EQ(buffer[0], 0xAA);
        EXPECT_EQ(buffer[5], 0xAA);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[1 + i], c.bytes[i]) << c.value << " byte " << i;
        EXPECT_EQ(GetLittleEndian32(buffer + 1), c.value);
    }
    // A stored -1 (no tile, end of chain) reads back as -1 once cast.
    unsigned char word[4];
    PutLittleEndian32(word, static_cast<std::uint32_t>(-1));
    EXPECT_EQ(static_cast<int>(GetLittleEndian32(word)), -1);
}

TEST(EngineByteCodingTest, HexDigitValueOfEveryKindOfByte) {
    // '/' and ':' are the direct neighbours of '0' and '9' in ASCII, so they catch a range check
    // that is off by one. 0xFF is negative where char is signed.
    const std::pair<char, int> cases[] = {
        {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},  {'F', 15},
        {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'\r', -1}, {static_cast<char>(0xFF), -1},
    };
    for (const auto& [c, value] : cases) EXPECT_EQ(HexDigitValue(c), value) << static_cast<int>(c);
}

}  // namespace
}  // namespace mapengine
