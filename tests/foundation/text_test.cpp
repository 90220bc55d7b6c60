/*
 * Pins down the platform text helpers: UTF-8 and UTF-16 conversion, indexing by UTF-16 unit,
 * legacy encodings, whitespace, ASCII case, percent escapes and counting by character. Most tests
 * are tables or literal pairs, with text given as raw UTF-8 bytes so that the expected bytes are
 * exact. Two ways of treating broken input run through them: strict calls answer with no value,
 * lenient ones put U+FFFD in its place or pass the bytes through. The tests share only constants,
 * so they can run in any order.
 */
#include "platform/foundation/text.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

// U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200, give
// 0xDE00. The length is therefore 1 + 1 + 1 + 2 = 5 units for 10 bytes.
TEST(Utf8Test, ConvertsWithSurrogatePairs) {
    std::string text = "a\xC3\xA9\xE4\xB8\xAD" + kGrin;  // a, é, 中, U+1F600
    std::u16string units = utf8ToUtf16(text);
    EXPECT_EQ(units, (std::u16string{u'a', 0xE9, 0x4E2D, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16ToUtf8(units), text);
    EXPECT_EQ(utf16ToUtf8Strict(units), text);
    EXPECT_EQ(utf16Length(text), 5u);
}

// A sequence cut short gives one U+FFFD for the bytes that were good so far, so E4 B8 before "x"
// gives one. A byte that can't begin or continue a sequence gives one of its own: A0 may not
// follow ED, so ED A0 80 gives three.
TEST(Utf8Test, BrokenInputReadsAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string input;
        std::string sanitized;
    } cases[] = {
        {"ok", "ok"},
        {"\xFF", fffd},
        {"a\xC3", "a" + fffd},  // truncated at the end
        {"\xE4\xB8"
         "x",
         fffd + "x"},                                     // truncated in the middle: one replacement
        {"\xC0\xAF", fffd + fffd},                        // overlong form
        {"\xED\xA0\x80", fffd + fffd + fffd},             // encoded surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {std::string("\0x", 2), std::string("\0x", 2)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeUtf8(c.input), c.sanitized) << testing::PrintToString(c.input);
        // Text is valid exactly when sanitizing leaves it as it was.
        EXPECT_EQ(isValidUtf8(c.input), c.input == c.sanitized);
        EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(c.input)), c.sanitized);
        // The count must agree with the real conversion for broken input too, or indexes computed
        // from it would drift.
        EXPECT_EQ(utf16Length(c.input), utf8ToUtf16(c.input).size());
    }
}

// The rows hold a high half alone, a low half first, a high half at the end, and a pair in the
// wrong order. The strict conversion gives no value for each, the lenient one a U+FFFD.
TEST(Utf8Test, LoneSurrogatesNeverCrash) {
    const std::u16string lone[] = {{0xD800}, {0xDC00, u'a'}, {u'a', 0xDBFF}, {0xDE00, 0xD83D}};
    for (const auto& u : lone) {
        EXPECT_FALSE(utf16ToUtf8Strict(u).has_value());
        EXPECT_NE(utf16ToUtf8(u).find("\xEF\xBF\xBD"), std::string::npos);
    }
}

// A start or an end that falls inside a pair moves back to the pair's first unit. From 3 for 2
// units means 3 to 5, which becomes 2 to 5: the whole emoji and "c". With a length of SIZE_MAX,
// start plus length would overflow, yet the result must run to the end of the text.
TEST(Utf16IndexTest, NeverSplitsAPair) {
    std::string text = "ab" + kGrin + "cd";  // units: a b hi lo c d
    const struct {
        size_t start, length;
        std::string expected;
    } cases[] = {
        {0, 2, "ab"},           {0, 3, "ab"},         // would end inside the pair
        {0, 4, "ab" + kGrin},   {3, 2, kGrin + "c"},  // starts inside the pair: takes it whole
        {2, 100, kGrin + "cd"}, {6, 1, ""},          {100, 1, ""}, {1, SIZE_MAX, "b" + kGrin + "cd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16Substring(text, c.start, c.length), c.expected) << c.start << "+" << c.length;
    }
    EXPECT_EQ(utf16Prefix(text, 3), "ab");
    // The number is the index the suffix starts at, not its length: the last four units would
    // include the emoji.
    EXPECT_EQ(utf16Suffix(text, 4), "cd");
    EXPECT_EQ(utf8OffsetOfUtf16Index(text, 3), 2u);
    // Index 4 lies after "ab" and the pair, so 2 + 4 bytes; index 3 falls back to the pair's start
    // at byte 2.
    EXPECT_EQ(utf8OffsetOfUtf16Index(text, 4), 6u);
    EXPECT_EQ(utf16UnitAt(text, 2), 0xD83D);
    EXPECT_EQ(utf16UnitAt(text, 3), 0xDE00);
    // Past the end the unit reads as 0, the same as a NUL in the text.
    EXPECT_EQ(utf16UnitAt(text, 9), 0);
    std::u16string units = utf8ToUtf16(text);
    EXPECT_EQ(utf16Boundary(units, 3), 2u);
    EXPECT_EQ(utf16Boundary(units, 4), 4u);
    EXPECT_EQ(utf16Boundary(units, 99), units.size());
}

TEST(EncodingTest, GB18030RoundTripAndLength) {
    const struct {
        std::string utf8;
        std::string gb18030;
    } cases[] = {
        {"abc", "abc"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},  // 中文
        {"\xC2\x80", "\x81\x30\x81\x30"},                  // U+0080, four bytes
        {"\xE2\x82\xAC", "\xA2\xE3"},                      // euro sign
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.utf8, Encoding::GB18030), c.gb18030);
        EXPECT_EQ(decode(c.gb18030, Encoding::GB18030), c.utf8);
        // The length is computed from the UTF-8 text and must match the size of what encode()
        // produces.
        EXPECT_EQ(gb18030Length(c.utf8), c.gb18030.size());
    }
    auto grin = encode(kGrin, Encoding::GB18030);
    ASSERT_TRUE(grin.has_value());
    EXPECT_EQ(grin->size(), 4u);
    EXPECT_EQ(decode(*grin, Encoding::GB18030), kGrin);

    // Lengths as the screens count them: ASCII 1, Chinese 2.
    EXPECT_EQ(gb18030Length(""), 0u);
    EXPECT_EQ(gb18030Length("a\xE4\xB8\xAD"), 3u);
    // U+FFFD takes four bytes in GB18030. The length is lenient here, while encode() gives no
    // value for the same byte.
    EXPECT_EQ(gb18030Length("\xFF"), 4u);  // a broken byte counts as U+FFFD
    EXPECT_FALSE(decode("\xD6", Encoding::GB18030).has_value());
    EXPECT_FALSE(decode("\x81\x30", Encoding::GB18030).has_value());
}

TEST(EncodingTest, UnrepresentableAndInvalidInput) {
    EXPECT_FALSE(encode(kGrin, Encoding::GBK).has_value());
    // With the last argument true, a character the encoding lacks becomes one "?", not one for
    // each of its bytes or UTF-16 units.
    EXPECT_EQ(encode("a" + kGrin + "b", Encoding::GBK, true), "a?b");
    EXPECT_FALSE(encode("\xC3\xA9", Encoding::ASCII).has_value());
    EXPECT_EQ(encode("\xC3\xA9", Encoding::Latin1), "\xE9");
    EXPECT_EQ(decode("\xE9", Encoding::Latin1), "\xC3\xA9");
    EXPECT_FALSE(encode("\xFF", Encoding::GB18030).has_value());
    EXPECT_FALSE(decode("\xFF", Encoding::UTF8).has_value());
    EXPECT_FALSE(decode("\x80", Encoding::ASCII).has_value());
    EXPECT_EQ(encode("\xE4\xB8\xAD", Encoding::GBK), "\xD6\xD0");
    EXPECT_EQ(decode("\xA4\xA4", Encoding::Big5), "\xE4\xB8\xAD");
}

TEST(EncodingTest, Utf16Bytes) {
    // Naming the byte order writes no byte order mark. The explicit size is needed because the
    // bytes contain zeros, where a plain literal would end.
    EXPECT_EQ(encode("a" + kGrin, Encoding::UTF16LE), std::string("a\0\x3D\xD8\x00\xDE", 6));
    EXPECT_EQ(encode("a", Encoding::UTF16BE), std::string("\0a", 2));
    // Plain UTF16 takes its byte order from the mark, which is not part of the decoded text.
    EXPECT_EQ(decode(std::string("\xFE\xFF\0a", 4), Encoding::UTF16), "a");
    // The literal is split because a hex escape takes every hex digit after it, and "a" is one.
    EXPECT_EQ(decode(std::string("\xFF\xFE"
                                 "a\0",
                                 4),
                     Encoding::UTF16),
              "a");
    EXPECT_EQ(decode(*encode("x" + kGrin, Encoding::UTF16), Encoding::UTF16), "x" + kGrin);
    // An odd number of bytes, and below it a lone high surrogate, make the decoding fail.
    EXPECT_FALSE(decode(std::string("a", 1), Encoding::UTF16LE).has_value());
    EXPECT_FALSE(decode(std::string("\x00\xD8", 2), Encoding::UTF16LE).has_value());
}

TEST(EncodingTest, IanaNames) {
    EXPECT_EQ(encodingFromIANAName("UTF-8"), Encoding::UTF8);
    EXPECT_EQ(encodingFromIANAName("gb2312"), Encoding::GB2312);
    EXPECT_EQ(encodingFromIANAName("GBK"), Encoding::GBK);
    EXPECT_EQ(encodingFromIANAName("ISO-8859-1"), Encoding::Latin1);
    EXPECT_FALSE(encodingFromIANAName("klingon").has_value());
    // The name given for an encoding must lead back to that same encoding.
    for (Encoding e : {Encoding::UTF8, Encoding::GB18030, Encoding::ShiftJIS, Encoding::UTF16LE}) {
        EXPECT_EQ(encodingFromIANAName(ianaName(e)), e);
    }
}

TEST(WhitespaceTest, SetsAndTrimming) {
    const std::string ideographicSpace = "\xE3\x80\x80";
    const std::string nbsp = "\xC2\xA0";
    EXPECT_TRUE(isMember(' ', CharacterSet::Whitespace));
    EXPECT_TRUE(isMember('\t', CharacterSet::Whitespace));
    EXPECT_FALSE(isMember('\n', CharacterSet::Whitespace));
    EXPECT_TRUE(isMember('\n', CharacterSet::WhitespaceAndNewline));
    EXPECT_TRUE(isMember(0x2028, CharacterSet::WhitespaceAndNewline));
    EXPECT_FALSE(isMember('x', CharacterSet::WhitespaceAndNewline));

    // Trimming goes by whole characters: the ideographic space is three bytes and the no-break
    // space two.
    EXPECT_EQ(trim(" \t" + ideographicSpace + "a b" + nbsp + " ", CharacterSet::Whitespace), "a b");
    // A newline is outside this set, so it stops the trimming and shields the spaces behind it.
    EXPECT_EQ(trim("\n a \n", CharacterSet::Whitespace), "\n a \n");
    EXPECT_EQ(trim("\r\n a \n", CharacterSet::WhitespaceAndNewline), "a");
    EXPECT_EQ(trim(" \n ", CharacterSet::WhitespaceAndNewline), "");
    // A broken byte counts as no whitespace and comes back unchanged, not as U+FFFD.
    EXPECT_EQ(trim(" \xFF ", CharacterSet::Whitespace), "\xFF");

    // Empty text has no character outside the set, so the answer is true.
    EXPECT_TRUE(consistsOf("", CharacterSet::Whitespace));
    EXPECT_TRUE(consistsOf("  " + ideographicSpace, CharacterSet::Whitespace));
    EXPECT_FALSE(consistsOf(" \n", CharacterSet::Whitespace));
    EXPECT_TRUE(consistsOf(" \n", CharacterSet::WhitespaceAndNewline));
}

TEST(AsciiCaseTest, LeavesNonAsciiAlone) {
    EXPECT_EQ(asciiLowercase("HTTPS://\xC3\x89X"), "https://\xC3\x89x");
    EXPECT_EQ(asciiUppercase("chunked \xC3\xA9"), "CHUNKED \xC3\xA9");
    EXPECT_TRUE(equalsIgnoringAsciiCase("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("close", "closed"));
    // These are é and É, which differ only in case, but case is folded for ASCII letters alone.
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\xA9", "\xC3\x89"));
}

// Letters stay without being listed, but "~" stays only when the set names it. Input is escaped
// byte by byte and not checked as UTF-8, so text already in GBK can be passed.
TEST(PercentTest, EncodeKeepsOnlyTheGivenSet) {
    const struct {
        std::string input;
        std::string keep;
        std::string expected;
    } cases[] = {
        {"a b&c=d/e+f~", "-._", "a%20b%26c%3Dd%2Fe%2Bf%7E"},
        {"a b&c=d/e+f~", "-._~", "a%20b%26c%3Dd%2Fe%2Bf~"},
        {"\xE4\xB8\xAD", "-._~", "%E4%B8%AD"},
        {"\xD6\xD0", "-._~", "%D6%D0"},  // GBK bytes pass as bytes
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percentEncode(c.input, c.keep), c.expected) << c.input;
}

// Unlike percentEncode(), this leaves URL punctuation and existing escapes alone unless asked, and
// reads its input as UTF-8, so a stray FF comes out as the escapes of U+FFFD.
TEST(PercentTest, AddEscapesWithReservedSet) {
    const std::string reserved = "!*'();:@&=+$,/?%#[]";
    const struct {
        std::string input;
        std::string alsoEscape;
        std::string expected;
    } cases[] = {
        {"a b", "", "a%20b"},
        {"http://h/p?q=1&r=2#f", "", "http://h/p?q=1&r=2#f"},
        {"x\"<>\\^`{|}", "", "x%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"50%", "", "50%25"},        // a lone percent sign is escaped
        {"%41", "", "%41"},          // an escape is left alone
        {"%41", reserved, "%2541"},  // unless "%" itself is asked for
        {"a&b=c/d ~-._", reserved, "a%26b%3Dc%2Fd%20~-._"},
        {"\xE4\xB8\xAD\n\t", "", "%E4%B8%AD%0A%09"},
        {"\xFF", "", "%EF%BF%BD"},
    };
    for (const auto& c : cases) EXPECT_EQ(addPercentEscapes(c.input, c.alsoEscape), c.expected) << c.input;
    // The third argument lists characters to leave unescaped, here the space.
    EXPECT_EQ(addPercentEscapes("a b/c", "/", " "), "a b%2Fc");
}

TEST(PercentTest, Decode) {
    // A "+" stays a plus sign; it is not read as a space.
    EXPECT_EQ(percentDecode("a%20b%E4%B8%AD+"), "a b\xE4\xB8\xAD+");
    // The escapes are turned into bytes first, then read in the given encoding; the result is
    // UTF-8.
    EXPECT_EQ(percentDecode("%d6%d0", Encoding::GBK), "\xE4\xB8\xAD");
    // An escape that stands for a listed character stays escaped, so an encoded "/" can't be
    // mistaken for a separator.
    EXPECT_EQ(percentDecode("a%2Fb%20c", Encoding::UTF8, "/"), "a%2Fb c");
    EXPECT_EQ(percentDecode(""), "");
    // The first four are malformed escapes. The last is well formed, but its byte is not valid
    // UTF-8; as Latin1 it decodes to U+00FF.
    for (const char* bad : {"%", "%4", "%G1", "abc%", "%FF"}) {
        EXPECT_FALSE(percentDecode(bad).has_value()) << bad;
    }
    EXPECT_EQ(percentDecode("%FF", Encoding::Latin1), "\xC3\xBF");
}

}  // namespace

// Characters are counted here, not UTF-16 units: "a", the emoji and "b" make 3, where
// utf16Length() would give 4. A prefix longer than the text is the whole text, and a stray byte is
// kept as it is.
TEST(TextCharacters, CountAndPrefixKeepCharactersWhole) {
    struct Case {
        const char* text;
        size_t count;
        size_t prefixOf;
        const char* prefix;
    } cases[] = {
        {"", 0, 3, ""},
        {"abc", 3, 2, "ab"},
        {"杭州市", 3, 2, "杭州"},
        {"a\xF0\x9F\x98\x80"
         "b",
         3, 2, "a\xF0\x9F\x98\x80"},  // a pair of UTF-16 units is one character
        {"a\xFF"
         "b",
         3, 2, "a\xFF"},  // a stray byte counts once
        {"ab", 2, 9, "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::characterCount(c.text), c.count) << c.text;
        EXPECT_EQ(platform::characterPrefix(c.text, c.prefixOf), c.prefix) << c.text;
    }
}
