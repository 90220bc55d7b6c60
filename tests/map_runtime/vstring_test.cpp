/*
 * Checks the text layer of the engine: conversion between GBK or UTF-8 bytes and 16-bit units, the
 * string class built on it, and the free functions on zero-ended wide text. The conversion tests
 * go through two helpers that call a converter twice, first with a null buffer to get a size and
 * then with a buffer to fill. The GBK tables are also compared cell by cell with iconv. Tests on
 * an engine fixture rely on loaded tables, while one plain test creates and destroys the global
 * object itself to pin behaviour without them.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "map/engine/runtime/vstring.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine {
namespace {

using testing::S;
using testing::U;

class CodePageTest : public testing::EngineTest {};

// The extra zeroed unit keeps the buffer zero-ended, which the WcsLen call depends on. For GBK the
// returned count is the exact text length. For UTF-8 it can be larger, so the length is measured
// instead: the three bytes E4 B8 AD return 3 but produce one unit.
std::vector<unsigned short> toWide(unsigned cp, const std::string& bytes, int length = -1) {
    int n = MultiByteToWide(cp, bytes.c_str(), length, nullptr);
    std::vector<unsigned short> out(static_cast<size_t>(n > 0 ? n : 0) + 1, 0);
    int m = MultiByteToWide(cp, bytes.c_str(), length, out.data());
    out.resize(static_cast<size_t>(cp == kCodePageGbk ? m : WcsLen(out.data())));
    return out;
}

// Here count is in 16-bit units, with -1 meaning up to the ending zero. The UTF-8 result includes
// a zero byte, which is cut off: U+00E9 returns 3 and leaves 2 bytes. Empty text returns 0, so the
// m > 0 test keeps the size from becoming -1.
std::string toBytes(unsigned cp, const std::u16string& text, int count = -1) {
    std::vector<unsigned short> w = U(text);
    int n = WideToMultiByte(cp, w.data(), count, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    int m = WideToMultiByte(cp, w.data(), count, out.data());
    EXPECT_EQ(m, n) << "counting and converting agree";
    if (cp != kCodePageGbk && m > 0) out.resize(static_cast<size_t>(m - 1));
    return out;
}

TEST_F(CodePageTest, GbkSpotCases) {
    struct Case {
        std::string gbk;
        std::u16string wide;
    } cases[] = {
        {"\xB0\xA1", u"\u554A"},
        {"\x80", u"\u20AC"},
        {"a\xFF"
         "b",
         u"ab"},  // a lone 0xFF is skipped
        {"\xFF", u""},
        {"\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
        {"x\xB0", u"x"},     // a lead byte before the end is dropped
        {"\x81\x7F", u"?"},  // an undefined cell inside a range
        {"\x81\x30", u""},   // no range: both bytes skipped
    };
    for (const Case& c : cases) {
        std::vector<unsigned short> w = toWide(kCodePageGbk, c.gbk);
        EXPECT_EQ(std::u16string(w.begin(), w.end()), c.wide) << c.gbk;
        // The GBK count must equal the text length exactly, with no ending zero included.
        EXPECT_EQ(MultiByteToWide(kCodePageGbk, c.gbk.c_str(), -1, nullptr), static_cast<int>(c.wide.size()));
    }
    EXPECT_EQ(toBytes(kCodePageGbk, u"\u554A"), "\xB0\xA1");
    EXPECT_EQ(toBytes(kCodePageGbk, u"\u00A2"), "\xA1\xE9");
    EXPECT_EQ(toBytes(kCodePageGbk, u"\u20AC"), "") << "U+20AC has no two-byte code";
    // Two units are taken, not two bytes: one byte for 'a' plus two for U+4E2D.
    EXPECT_EQ(toBytes(kCodePageGbk, u"a\u4E2Db", 2), "a\xD6\xD0");
}

TEST_F(CodePageTest, ZeroByteEndsTextAndLengthIsBytes) {
    const char lead_then_zero[] = {'\xB0', '\0', 'z', '\0'};
    // The zero ends the text even straight after a lead byte, so the pair is dropped and the 'z'
    // within the given length is not reached.
    EXPECT_EQ(MultiByteToWide(kCodePageGbk, lead_then_zero, 4, nullptr), 0);
    EXPECT_EQ(MultiByteToWide(kCodePageGbk, "ab\0cd", 5, nullptr), 2);
    // A length that cuts a two-byte character drops it instead of reading on.
    EXPECT_EQ(MultiByteToWide(kCodePageGbk, "a\xB0\xA1", 2, nullptr), 1);
    EXPECT_EQ(MultiByteToWide(kCodePageGbk, "abc", 0, nullptr), 0);
    EXPECT_EQ(MultiByteToWide(kCodePageGbk, nullptr, 3, nullptr), 0);
}

TEST_F(CodePageTest, Utf8BothWays) {
    unsigned short one[4] = {};
    EXPECT_EQ(MultiByteToWide(kCodePageUtf8, "\xE4\xB8\xAD", -1, one), 3);
    EXPECT_EQ(one[0], 0x4E2D);
    EXPECT_EQ(one[1], 0);
    std::vector<unsigned short> e9 = U(u"\u00E9");
    EXPECT_EQ(WideToMultiByte(kCodePageUtf8, e9.data(), -1, nullptr), 3);
    std::vector<unsigned short> empty = U(u"");
    EXPECT_EQ(WideToMultiByte(kCodePageUtf8, empty.data(), -1, nullptr), 0);

    struct Case {
        std::string utf8;
        std::u16string wide;
    } cases[] = {
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // surrogate pair
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned short> w = toWide(kCodePageUtf8, c.utf8);
        EXPECT_EQ(std::u16string(w.begin(), w.end()), c.wide);
        // Only a lower bound holds for UTF-8, because the returned size may exceed the number of
        // units written.
        EXPECT_GE(MultiByteToWide(kCodePageUtf8, c.utf8.c_str(), -1, nullptr), static_cast<int>(c.wide.size()));
        EXPECT_EQ(toBytes(kCodePageUtf8, c.wide), c.utf8);
    }
    // Malformed and cut input: no read past the length or the zero byte.
    EXPECT_EQ(MultiByteToWide(kCodePageUtf8, "\xE4\xB8", -1, nullptr), 0);
    EXPECT_EQ(MultiByteToWide(kCodePageUtf8, "a\xE4\xB8\xAD", 3, nullptr), 1);
    // A stray continuation byte is kept as a unit of the same value, and reading resumes at the
    // next byte.
    std::vector<unsigned short> stray = toWide(kCodePageUtf8, "\x80z");
    EXPECT_EQ(std::u16string(stray.begin(), stray.end()), u"\u0080z");
}

// Every code of both tables agrees with the C library's CP936 (or, for the
// user-defined cells, with its GB18030 private-use code points).
TEST_F(CodePageTest, TablesAgreeWithIconv) {
    // The pointer is dereferenced directly, so the global object and its map must exist before
    // this body runs.
    const CVCMMap& map = *GetGlobalMan()->m_pCMMap;
    iconv_t toU = iconv_open("UTF-16LE", "CP936");
    iconv_t toU18030 = iconv_open("UTF-16LE", "GB18030");
    iconv_t fromU = iconv_open("CP936", "UTF-16LE");
    ASSERT_NE(toU, reinterpret_cast<iconv_t>(-1));
    // Converts one two-byte input and returns the two output bytes with the first in the low half,
    // or -1. Output of any other size counts as failure: two bytes written leave 6 of the 8 free.
    // A GBK result D6 D0 therefore comes back as 0xD0D6.
    auto run = [](iconv_t cd, const unsigned char in[2]) -> int {
        char ib[2] = {static_cast<char>(in[0]), static_cast<char>(in[1])};
        char ob[8];
        char* ip = ib;
        char* op = ob;
        size_t il = 2, ol = 8;
        // Resets the descriptor so that an earlier failed conversion cannot affect this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || ol != 6) return -1;
        return static_cast<unsigned char>(ob[0]) | static_cast<unsigned char>(ob[1]) << 8;
    };
    const CVCMMap::Table& mm = map.GetTable(1);
    EXPECT_EQ(mm.magic, 'M' | 'M' << 8);
    EXPECT_EQ(mm.version, 512);
    int checked = 0;
    for (int r = 0; r < mm.rangeCount; ++r) {
        for (int k = 0; k < mm.ranges[r].count; ++k) {
            unsigned code = mm.ranges[r].first + k;
            // Table 1 is indexed with the lead byte in the high half, so that byte goes first.
            unsigned char in[2] = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
            // Trail byte 7F is not put to iconv; such cells must hold '?', as the spot case 81 7F
            // shows.
            int expect = (code & 0xFF) == 0x7F ? -1 : run(toU, in);
            if (expect < 0 && (code & 0xFF) != 0x7F) {
                int g = run(toU18030, in);
                // GB18030 is trusted only for private-use results. Any other answer leaves the
                // cell expected as '?'.
                if (g >= 0xE000 && g <= 0xF8FF) expect = g;
            }
            if (expect < 0) expect = '?';
            ASSERT_EQ(mm.ranges[r].values[k], expect) << std::hex << code;
            ++checked;
        }
    }
    // Keeps the test from passing on empty or badly truncated tables, where the loops would
    // compare little or nothing.
    EXPECT_GT(checked, 22000);
    const CVCMMap::Table& wm = map.GetTable(2);
    EXPECT_EQ(wm.magic, 'W' | 'M' << 8);
    for (int r = 0; r < wm.rangeCount; ++r) {
        for (int k = 0; k < wm.ranges[r].count; ++k) {
            unsigned unit = wm.ranges[r].first + k;
            unsigned v = wm.ranges[r].values[k];
            // 0xFFFF marks a unit inside a range that has no GBK code.
            if (v == 0xFFFF) continue;
            unsigned char in[2] = {static_cast<unsigned char>(unit), static_cast<unsigned char>(unit >> 8)};
            int expect = run(fromU, in);
            if (expect >= 0) {
                // Table 2 keeps the lead byte in the low half, the same layout that run returns,
                // so the values compare directly.
                ASSERT_EQ(v, static_cast<unsigned>(expect)) << std::hex << unit;
            } else {
                // Best-fit or private-use entries: the GBK code must lead back
                // through table 1 to a character (the unit itself for
                // private-use cells).
                unsigned back = map.Lookup((v & 0xFF) << 8 | v >> 8, 1);
                // The code was byte-swapped for the lookup because the tables use opposite orders:
                // 0xA1B0 from table 2 becomes 0xB0A1 for table 1.
                if (unit >= 0xE000 && unit <= 0xF8FF) {
                    EXPECT_EQ(back, unit) << std::hex << unit;
                }
                EXPECT_NE(back, 0xFFFFu);
            }
        }
    }
    EXPECT_EQ(map.FindRange(0x4E00, 2) >= 0, true);
    // The euro sign lies in no range of table 2, which is why converting it to GBK gives no bytes.
    EXPECT_EQ(map.FindRange(0x20AC, 2), -1);
    EXPECT_EQ(map.FindRange(0x8140, 1), 0);
    EXPECT_EQ(map.FindRange(0x8000, 1), -1);
    EXPECT_EQ(map.FindRange(0xFFFF, 1), -1);
    iconv_close(toU);
    iconv_close(toU18030);
    iconv_close(fromU);
}

// Uses no fixture, so the global object is created here and has no tables yet. ASCII still
// converts in both directions, giving 2 for "a", one Chinese character and "b".
TEST(CodePageNoTablesTest, BeforeTablesLoadNonAsciiIsDropped) {
    ASSERT_NE(CreateMainGlobalMan(), nullptr);
    EXPECT_EQ(MultiByteToWide(kCodePageGbk,
                              "a\xB0\xA1"
                              "b",
                              -1, nullptr),
              2);
    std::vector<unsigned short> w = U(u"a\u554Ab");
    EXPECT_EQ(WideToMultiByte(kCodePageGbk, w.data(), -1, nullptr), 2);
    DestroyMainGlobalMan();
}

// Needs the engine set-up because the tests build strings from GBK bytes, and non-ASCII characters
// are dropped until the tables are loaded.
class CVStringTest : public testing::EngineTest {};

TEST_F(CVStringTest, ConstructionAndAccess) {
    CVString empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetAt(0), 0);
    CVString gbk(
        "\xD6\xD0"
        "a");
    EXPECT_EQ(S(gbk), u"\u4E2Da");
    EXPECT_EQ(gbk.GetLength(), 2);
    EXPECT_EQ(gbk.GetAt(2), 0);
    EXPECT_EQ(gbk.GetAt(-1), 0);
    EXPECT_TRUE(CVString(static_cast<const char*>(nullptr)).IsEmpty());

    // Pins the length limit: 65,535 units give an empty string, while 65,534 are kept. Moving the
    // ending zero back one place produces the second case.
    std::vector<unsigned short> longText(65536, 'a');
    longText[65535] = 0;  // 65,535 units
    EXPECT_TRUE(CVString(longText.data()).IsEmpty());
    longText[65534] = 0;  // 65,534 units
    EXPECT_EQ(CVString(longText.data()).GetLength(), 65534);

    CVString copy(gbk);
    EXPECT_EQ(copy.Compare(gbk), 0);
    // Self-assignment must keep the text; releasing the old buffer before copying would lose it.
    CVString& alias = copy;
    copy = alias;
    EXPECT_EQ(S(copy), u"\u4E2Da");
    EXPECT_EQ(copy.AllocBuffer(3), 1);
    EXPECT_EQ(copy.GetLength(), 3);
    // The string held text before, so a zero here shows that AllocBuffer discards the old content
    // as well as setting the length.
    EXPECT_EQ(copy[0], 0);
}

TEST_F(CVStringTest, CompareFindMidReplace) {
    CVString abc("abc");
    CVString none;
    EXPECT_EQ(none.Compare(""), 0);
    // The result is 1 although the empty side is on the left, so with empty or null input it means
    // "different", not "greater".
    EXPECT_EQ(none.Compare("x"), 1);
    EXPECT_EQ(abc.Compare(static_cast<const char*>(nullptr)), 1);
    EXPECT_EQ(abc.Compare("abd"), -1);
    EXPECT_EQ(abc.Compare("abb"), 1);
    EXPECT_EQ(S(abc.Right(10)), u"abc");
    EXPECT_EQ(S(abc.Right(2)), u"bc");
    EXPECT_EQ(S(abc.Right(-1)), u"");
    EXPECT_TRUE(abc.Mid(5, 2).IsEmpty());
    EXPECT_EQ(S(abc.Mid(1, 9)), u"bc");
    EXPECT_EQ(S(abc.Left(2)), u"ab");

    CVString s("abcab");
    EXPECT_EQ(s.Find('b'), 1);
    EXPECT_EQ(s.Find('b', 2), 4);
    // A negative start is treated as 0.
    EXPECT_EQ(s.Find('b', -4), 1);
    EXPECT_EQ(s.Find('b', 5), -1);
    EXPECT_EQ(s.Find(U(u"ab").data(), 1), 3);
    // An empty pattern matches at the start position, even when that equals the length; one
    // further, at 6, nothing is found.
    EXPECT_EQ(s.Find(U(u"").data(), 5), 5);
    EXPECT_EQ(s.Find(U(u"ab").data(), 6), -1);
    EXPECT_EQ(s.ReverseFind('a'), 3);
    EXPECT_EQ(none.ReverseFind('a'), -1);

    EXPECT_EQ(s.Replace(U(u"ab").data(), U(u"").data()), 2);
    EXPECT_EQ(S(s), u"c");
    CVString t("aaaa");
    // Matches do not overlap: "aaaa" is matched at 0 and 2, giving two replacements rather than
    // three.
    EXPECT_EQ(t.Replace(U(u"aa").data(), U(u"b").data()), 2);
    EXPECT_EQ(S(t), u"bb");
    EXPECT_EQ(t.Replace('b', 'c'), 2);
    // Replacing a character with itself reports 0, though the text contains it twice.
    EXPECT_EQ(t.Replace('c', 'c'), 0);
    CVString only("ab");
    EXPECT_EQ(only.Replace(U(u"ab").data(), U(u"").data()), 1);
    EXPECT_TRUE(only.IsEmpty());
}

TEST_F(CVStringTest, ConcatenationCaseAndFormat) {
    CVString a("Map");
    a += "Engine";
    a += CVString();
    a += static_cast<const char*>(nullptr);
    EXPECT_EQ(S(a), u"MapEngine");
    EXPECT_EQ(S("x" + a + "y"), u"xMapEnginey");
    a.MakeUpper();
    EXPECT_EQ(S(a), u"MAPENGINE");
    a.MakeLower();
    EXPECT_EQ(S(a), u"mapengine");

    CVString f;
    // The %s argument is a GBK byte string even though the format is wide, so D6 D0 becomes one
    // unit.
    f.Format(U(u"%d_%s").data(), 12, "\xD6\xD0");
    EXPECT_EQ(S(f), u"12_\u4E2D");
    // Long output is cut, never written past the work buffer.
    std::string longArg(2000, 'x');
    f.Format(U(u"%s").data(), longArg.c_str());
    EXPECT_EQ(f.GetLength(), 511);
}

TEST(WcsTest, TextFunctions) {
    EXPECT_EQ(WcsToInt(U(u"-12a").data()), -12);
    EXPECT_EQ(WcsToInt(U(u"a").data()), 0);
    EXPECT_EQ(WcsToInt(U(u"42").data()), 42);
    EXPECT_EQ(WcsCmp(U(u"ab").data(), U(u"ab").data()), 0);
    EXPECT_EQ(WcsCmp(U(u"ab").data(), U(u"abc").data()), -1);
    // Units compare as unsigned; as signed 16-bit values, 0xFFFF would be -1 and sort below 'a'.
    EXPECT_EQ(WcsCmp(U(u"\uFFFF").data(), U(u"a").data()), 1);
    EXPECT_EQ(WcsNCmp(U(u"abX").data(), U(u"abY").data(), 2), 0);
    // This function returns the difference of the first unequal units, where WcsCmp gives -1 or 1.
    EXPECT_EQ(WcsNCmp(U(u"abX").data(), U(u"abY").data(), 3), 'X' - 'Y');
    EXPECT_EQ(WcsNCmp(U(u"a").data(), U(u"b").data(), 0), 0);
    EXPECT_EQ(WcsICmp(U(u"HeLLo").data(), U(u"hello").data()), 0);
    EXPECT_EQ(WcsICmp(U(u"A").data(), U(u"b").data()), 'a' - 'b');
    // Against a non-letter the case is not folded: 65 - 95 is -30, whereas folding to 'a' would
    // give 2 and reverse the order.
    EXPECT_EQ(WcsICmp(U(u"A").data(), U(u"_").data()), 'A' - '_');
    std::vector<unsigned short> buf(16, 0);
    WcsCpy(buf.data(), U(u"ab").data());
    WcsCat(buf.data(), U(u"cb").data());
    EXPECT_EQ(testing::S(buf.data()), u"abcb");
    EXPECT_EQ(WcsChr(buf.data(), 'b') - buf.data(), 1);
    EXPECT_EQ(WcsRChr(buf.data(), 'b') - buf.data(), 3);
    EXPECT_EQ(WcsChr(buf.data(), 'z'), nullptr);
    EXPECT_EQ(WcsStr(buf.data(), U(u"cb").data()) - buf.data(), 2);
    EXPECT_EQ(WcsStr(buf.data(), U(u"x").data()), nullptr);
    // A writable array is needed because StrLwr edits in place. Bytes outside ASCII must stay as
    // they are, or GBK pairs would be damaged.
    char text[] = "AbC\xD6\xD0";
    StrLwr(text);
    EXPECT_STREQ(text, "abc\xD6\xD0");
}

}  // namespace
}  // namespace mapengine
