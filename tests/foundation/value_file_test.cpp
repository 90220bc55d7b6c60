#include "platform/foundation/value_file.h"

#include <gtest/gtest.h>

namespace {

using platform::Value;

constexpr std::string_view kMagic = "TEST-FILE";

Value sample() {
    return Value::dictionary({{"a", Value::array({1, 2.5, "x", Value(platform::Bytes{1, 2})})},
                              {"b", Value::dictionary({{"c", true}, {"d", Value()}})},
                              {"e", *platform::Decimal::parse("0.000001")}});
}

TEST(ValueFileTest, ReadsBackWhatItWrote) {
    std::string file = platform::encodeValueFile(sample(), kMagic);
    std::optional<Value> read = platform::decodeValueFile(file, kMagic);
    ASSERT_TRUE(read);
    EXPECT_EQ(sample().description(), read->description());
    EXPECT_EQ(0u, file.find("TEST-FILE 1\nO3{\nS1:a"));  // one top-level key per line
}

// Every prefix of a valid file and every single-byte change is refused with a
// reason; none crashes or yields a half-read value.
TEST(ValueFileTest, EveryTruncationAndEveryByteChangeIsRefused) {
    std::string file = platform::encodeValueFile(sample(), kMagic);
    for (size_t length = 0; length < file.size(); ++length) {
        std::string error;
        EXPECT_FALSE(platform::decodeValueFile(std::string_view(file).substr(0, length), kMagic, &error)) << length;
        EXPECT_FALSE(error.empty());
    }
    for (size_t i = 0; i < file.size(); ++i) {
        std::string changed = file;
        changed[i] ^= 0x01;
        EXPECT_FALSE(platform::decodeValueFile(changed, kMagic)) << i;
    }
    EXPECT_FALSE(platform::decodeValueFile(file, "OTHER-FILE"));
}

// A file around `payload` with a correct header and trailer, so that only the
// payload's structure is at fault.
std::string framed(const std::string& payload) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : payload) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char trailer[64];
    snprintf(trailer, sizeof trailer, "\nEND %zu %016llx\n", payload.size(), static_cast<unsigned long long>(hash));
    return std::string(kMagic) + " 1\n" + payload + trailer;
}

TEST(ValueFileTest, MalformedPayloadsAreRefused) {
    ASSERT_TRUE(platform::decodeValueFile(framed("O1{S1:aI1;}"), kMagic));  // the frame itself is sound
    const char* payloads[] = {
        "A99999999999999999999[",  // count too large
        "A5[I1;]",                 // fewer items than counted
        "O1{S1:aI1;S1:aI2;}",      // more entries than counted
        "O2{S1:aI1;S1:aI2;}",      // repeated key
        "O1{I1;I2;}",              // key that is not a string
        "S10:abc",                 // string beyond the end
        "I12x;",                   // bad integer
        "I99999999999999999999;",  // integer overflow
        "I1",                      // unterminated
        "Rzz;",                    // bad double
        "M1.2.3;",                 // bad decimal
        "Q",                       // unknown tag
        "I1;I2;",                  // trailing value
        "",                        // nothing at all
    };
    for (const char* payload : payloads) {
        std::string error;
        EXPECT_FALSE(platform::decodeValueFile(framed(payload), kMagic, &error)) << payload;
        EXPECT_FALSE(error.empty()) << payload;
    }
}

TEST(ValueFileTest, DeepNestingIsRefusedNotRecursedInto) {
    Value deep = Value::array();
    Value current = deep;
    for (int i = 0; i < 300; ++i) {
        Value next = Value::array();
        current.append(next);
        current = next;
    }
    std::string error;
    EXPECT_FALSE(platform::decodeValueFile(platform::encodeValueFile(deep, kMagic), kMagic, &error));
    EXPECT_NE(std::string::npos, error.find("deep"));
}

}  // namespace
