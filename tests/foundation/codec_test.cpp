/*
 * Checks the text encodings (Base64, UUID) and the digests (MD5, HMAC-SHA1, SHA-256) against fixed
 * expected strings. Encoders are run in both directions, and lists of malformed text must give an
 * empty optional rather than a partial result. Digests are compared as hex, through hexString
 * where the function returns raw bytes. The last test runs in a child process of its own, because
 * it has to exit for real and digest during the exit handlers.
 */
#include <gtest/gtest.h>

#include "platform/crypto/hmac.h"
#include "platform/crypto/md5.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/uuid.h"

#include <cstdlib>
#include <set>

using namespace platform;

namespace {

// RFC 4648, section 10.
TEST(Base64Test, KnownVectorsRoundTrip) {
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(std::string_view(c.plain)), c.encoded);
        EXPECT_EQ(base64Decode(c.encoded), c.plain);
    }
    // These 24 bits split into the six-bit values 62, 63, 62, 63, the only two on which the
    // standard and URL-safe alphabets differ.
    std::string binary = "\xFB\xFF\xBF";
    EXPECT_EQ(base64Encode(binary), "+/+/");
    EXPECT_EQ(base64Encode(binary, Base64Alphabet::UrlSafe), "-_-_");
    EXPECT_EQ(base64Encode(std::string_view("f"), Base64Alphabet::UrlSafe, false), "Zg");
    EXPECT_EQ(base64Decode("-_-_", Base64Alphabet::UrlSafe), binary);
    EXPECT_EQ(base64Encode(std::vector<uint8_t>{0, 1, 2}), "AAEC");
}

TEST(Base64Test, DecodeIsStrictButSkipsWhiteSpace) {
    EXPECT_EQ(base64Decode("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(base64Decode("Zg"), "f");
    // "Z" and "Zm9vY" leave a lone symbol, whose six bits cannot fill a byte. Padding may be left
    // out altogether, as with "Zg" above, but a wrong number of '=' or data after '=' is refused,
    // and so are the symbols of the other alphabet.
    for (const char* bad : {"Z", "Zm9vY", "Zg=", "Zg===", "Z=g=", "Zm9v!", "-_-_", "Zg==Zg=="}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
}

TEST(UUIDTest, RandomVersionFourTextRoundTrip) {
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        UUID u = UUID::random();
        std::string text = u.toString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        // The character at 19 carries the variant: its top two bits are 10, which leaves 8, 9, A
        // or B. The search also demands upper case.
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        EXPECT_EQ(UUID::parse(text), u);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 32u);
    auto parsed = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The bad texts are an empty one, one without hyphens, one with a 'G' as its last digit and
    // one with '_' in place of the last hyphen.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"}) {
        EXPECT_FALSE(UUID::parse(bad).has_value()) << bad;
    }
}

// RFC 1321, appendix A.5.
TEST(MD5Test, KnownVectors) {
    const struct {
        const char* input;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5Hex(c.input), c.hex) << c.input;
    EXPECT_EQ(md5Hex("abc", true), "900150983CD24FB0D6963F7D28E17F72");

    // Input fed in two pieces must give the same digest as "message digest" hashed in one call
    // above.
    MD5Hasher hasher;
    hasher.update("message ");
    hasher.update("digest");
    MD5Digest d = hasher.finish();
    EXPECT_EQ(hexString(d.data(), d.size()), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(hasher.finish(), md5(""));  // starts over
}

// RFC 2202, section 3.
TEST(HMACTest, KnownVectors) {
    // The 80-byte key is longer than the 64-byte block of SHA-1, so HMAC must hash it down first;
    // the other keys fit and are padded with zeros.
    const struct {
        std::string key, data, hex;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    };
    for (const auto& c : cases) {
        SHA1Digest d = hmacSha1(c.key, c.data);
        EXPECT_EQ(hexString(d.data(), d.size()), c.hex) << c.data;
    }
}

// A worker the process lets go of may still digest after main returns: the
// crypto library must not have freed its state by then. Here the last of
// the exit handlers digests (it was registered before the library's first
// use, so a clean-up of the library's own would run before it).
void digestAtExit() {
    const bool right = sha256Hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" &&
                       hexString(hmacSha1("Jefe", "what do ya want for nothing?").data(), 20) ==
                           "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79";
    // No test assertion can report from here, so the exit code carries the result. _Exit ends the
    // process at once and replaces the 0 given to std::exit, so a wrong digest shows up as 3.
    std::_Exit(right ? 0 : 3);
}

TEST(CryptoLibraryTest, DigestsStillWorkAfterMainReturns) {
    // The threadsafe style starts the test binary afresh for the child instead of only forking. A
    // forked child would inherit a crypto library already used by earlier tests, and the handler
    // would no longer be registered before its first use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(digestAtExit);
            (void)sha256Hex("first use");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
