/*
 * Checks the text encodings behind the service's requests: percent-encoding, MD5 and HMAC-SHA1
 * digests, GUIDs and Base64 in the standard and the web-safe alphabet. The functions hold no state
 * between calls, so most tests are tables of input and expected output. The Base64 operations
 * answer with an optional, where nullopt stands for refused or empty input, and the helpers here
 * convert between bytes and text without losing that difference.
 */
#include "Classes/account/social/lk_encode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Passes nullopt through, so a refused input cannot be mistaken for one that decodes to an empty
// text.
std::optional<std::string> text(const std::optional<platform::Bytes>& b) {
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
}

platform::Bytes bytes(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }

TEST(LarkEncodeTest, URLEncodingKeepsOnlyUnreservedCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a b", "a%20b"},
        {"http://x/y", "http%3A%2F%2Fx%2Fy"},
        {"-._~AZaz09", "-._~AZaz09"},
        {"=,!$&'()*+;@?<>#:\"\n\t", "%3D%2C%21%24%26%27%28%29%2A%2B%3B%40%3F%3C%3E%23%3A%22%0A%09"},
        {"云雀", "%E4%BA%91%E9%9B%80"},
        {"\xEF\xBF\xBC", "%EF%BF%BC"},  // the object replacement character
    };
    // Encoding goes byte by byte over the UTF-8 form with upper-case hex digits: a space is byte
    // 0x20 and becomes %20, and the first character of the Chinese case is the three bytes E4 BA
    // 91 and becomes %E4%BA%91.
    for (const auto& c : cases) EXPECT_EQ(lk::urlEncodedString(c.in), c.out) << c.in;
}

TEST(LarkEncodeTest, DigestsAndGUID) {
    EXPECT_EQ(lk::md5EncodedString(""), "D41D8CD98F00B204E9800998ECF8427E");
    // The escapes spell the UTF-8 bytes of the same character, so the digest has to be taken over
    // UTF-8.
    EXPECT_EQ(lk::md5EncodedString("云"), lk::md5EncodedString(std::string("\xE4\xBA\x91")));
    // RFC 2202, test case 2.
    std::string mac = lk::hmacSHA1EncodedData("what do ya want for nothing?", "Jefe");
    // The digest comes as 20 raw bytes in a string, not as hex digits. Base64 turns 20 bytes into
    // 28 characters, the last one a pad.
    EXPECT_EQ(lk::base64EncodedString(mac), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
    std::string guid = lk::GUIDString();
    // 32 hex digits and 4 hyphens.
    EXPECT_EQ(guid.size(), 36u);
    EXPECT_NE(guid, lk::GUIDString());
}

// RFC 4648, section 10, in both alphabets, with and without pad characters.
TEST(LarkEncodeTest, Base64EncodesTheRFCVectors) {
    struct Case {
        std::string plain, padded, unpadded;
    } cases[] = {
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Codec::stringByEncodingData(bytes(c.plain)), c.padded);
        EXPECT_EQ(text(Base64Codec::encodeData(bytes(c.plain))), c.padded);
        // The last argument asks for pad characters. None of these inputs yields one of the two
        // characters in which the alphabets differ, so both give the same text.
        EXPECT_EQ(Base64Codec::stringByWebSafeEncodingData(bytes(c.plain), true), c.padded);
        EXPECT_EQ(Base64Codec::stringByWebSafeEncodingData(bytes(c.plain), false), c.unpadded);
        EXPECT_EQ(text(Base64Codec::decodeString(c.padded)), c.plain);
        EXPECT_EQ(text(Base64Codec::webSafeDecodeString(c.unpadded)), c.plain);
    }
    // The 24 bits split into the groups 62, 63, 62, 63, and these two values are where the
    // alphabets differ: + and / against - and _.
    const platform::Bytes high = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(Base64Codec::stringByEncodingData(high), "+/+/");
    EXPECT_EQ(Base64Codec::stringByWebSafeEncodingData(high, false), "-_-_");
    EXPECT_EQ(Base64Codec::stringByEncodingData({}), std::nullopt) << "an empty input gives nothing";
    EXPECT_EQ(Base64Codec::webSafeEncodeBytes("", 0, true), std::nullopt);
}

TEST(LarkEncodeTest, Base64DecodesStrictly) {
    struct Case {
        std::string in;
        std::optional<std::string> standard, webSafe;
    } cases[] = {
        {"Zg==", "f", "f"},
        {"Zg", std::nullopt, "f"},  // pad characters required only by the standard operations
        {"Z", std::nullopt, std::nullopt},
        {"Z===", std::nullopt, std::nullopt},  // a pad after one character of a group
        {"=", std::nullopt, std::nullopt},
        {"Zg== \n\t", "f", "f"},  // white space after the pads
        {"Zg= =", "f", "f"},      // and between them
        {"Zg=", std::nullopt, std::nullopt},
        {"Zg==a", std::nullopt, std::nullopt},
        {"Zm9v\nYmFy", "foobar", "foobar"},
        {"Zh==", std::nullopt, std::nullopt},  // leftover bits not zero
        {"Zm9=", std::nullopt, std::nullopt},
        {"Zm8=", "fo", "fo"},
        {"Zm9v!", std::nullopt, std::nullopt},
        {"+/+/", "\xfb\xff\xbf", std::nullopt},
        {"-_-_", std::nullopt, "\xfb\xff\xbf"},
        {std::string("Zm9v\0!!", 7), "foo", "foo"},  // a NUL byte ends the input
        {"", std::nullopt, std::nullopt},
    };
    // Why some rows fail: Z alone carries 6 bits, too few for a byte. Zh== gives 25 and 33, or
    // 011001 100001; the first 8 bits are f, but the remaining 0001 would be lost. Zg= is refused
    // even by the web-safe form, which accepts no pads or all of them. The row with the NUL states
    // its length, 7, since the literal would otherwise stop there and leave the two exclamation
    // marks untested.
    for (const auto& c : cases) {
        EXPECT_EQ(text(Base64Codec::decodeString(c.in)), c.standard) << "standard: " << c.in;
        EXPECT_EQ(text(Base64Codec::webSafeDecodeString(c.in)), c.webSafe) << "web-safe: " << c.in;
    }
    // Bytes 160 and 255 are skipped as white space by the byte operations;
    // text that is not ASCII is refused outright.
    EXPECT_EQ(text(Base64Codec::decodeData({'Z', 0xA0, 'g', 0xFF, '=', '='})), "f");
    // C2 A0 is the UTF-8 form of a no-break space. The byte operation would skip the A0, but the
    // text operation refuses the whole input.
    EXPECT_EQ(Base64Codec::decodeString("Zg==\xC2\xA0"), std::nullopt);
}

}  // namespace
