/*
 * Pins down how analytics values become JSON text and are read back, and how the scanners below
 * that layer move through text. The serializer tests go through write and the reading tests mostly
 * through read, each making a fresh object per call, so one case cannot affect the next. The last
 * two tests drive scanners directly; there the position carries over between calls, so their
 * statements depend on order.
 */
#include <clocale>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "analytics/stat_json_scanner.h"
#include "analytics/stat_text_scanner.h"
#include "analytics/stat_json_serializer.h"
#include "platform/foundation/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace {

using platform::Value;

// A refusal becomes the text "<failed>", so a refused value shows up as a plain mismatch in the
// comparison instead of an access to an empty optional.
std::string write(const Value& v) { return StatJSONDataSerializer().serializeObject(v).value_or("<failed>"); }

TEST(StatJSONSerializer, WritesCompactJsonWithTheComponentsEscapes) {
    // The large double guards whole-number output: 1623456789012.0 does not fit in 32 bits, yet
    // must come out with neither exponent nor fraction. A slash gains a backslash, while text
    // beyond ASCII passes through as UTF-8.
    struct Case {
        Value value;
        const char* json;
    } cases[] = {
        {Value("a/b\"c"), R"("a\/b\"c")"},
        {Value("back\\n"), R"("back\\n")"},
        {Value("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
        {Value(std::string("\x01\x1f\x7f", 3)), R"("\u0001\u001f\u007f")"},  // every control character escaped
        {Value("杭州"), "\"杭州\""},
        {Value(true), "true"},
        {Value(int64_t{1}), "1"},
        {Value(1623456789012.0), "1623456789012"},
        {Value(-1.0), "-1"},
        {Value(0.25), "0.25"},
        {Value(), "null"},
        {Value::array(), "[]"},
        {Value::dictionary(), "{}"},
        {Value::dictionary({{"a", int64_t{1}}}), R"({"a":1})"},
        {Value::dictionary({{"a", int64_t{1}}, {"b", Value::array({int64_t{2}, "x"})}, {"c", Value()}}),
         R"({"a":1,"b":[2,"x"],"c":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write(c.value), c.json);
    // Text wrapped as already serialized is inserted as it stands; treated as a string it would
    // come out in quotes.
    EXPECT_EQ(StatJSONDataSerializer().serializeObject(StatSerializedJSONData("[1,2]")), "[1,2]");
}

TEST(StatJSONSerializer, RefusesWhatJsonCannotHold) {
    struct Case {
        Value value;
        const char* message;
    } cases[] = {
        {Value(platform::Date(0)), "Cannot serialize data of type 'Date'"},
        {Value(std::nan("")), "Could not serialize object"},
        {Value::array({Value(HUGE_VAL)}), "Could not serialize object"},
        {Value(std::string("a\xff"
                           "b")),
         "Could not serialize object"},
        {Value::dictionary({{std::string("k\xc0"), int64_t{1}}}), "Could not serialize object"},
    };
    // The message is matched as a substring, so wording around it may change freely. The array and
    // key cases show that one bad element or key fails the whole value.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(StatJSONDataSerializer().serializeObject(c.value, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Numbers are written and read the same under a locale whose decimal mark is
// a comma. The locale is compiled into the test's own folder.
TEST(StatJSONSerializer, NumbersIgnoreTheLocale) {
    testsupport::TempHome home;
    std::string folder = home.file("locales");
    platform::createDirectories(folder);
    std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot make a comma-decimal locale";
    // This has to precede the setlocale call below, because glibc searches LOCPATH when a named
    // locale is loaded.
    testsupport::ScopedEnv locpath("LOCPATH", folder);
    // setlocale returns a pointer to storage that a later call may overwrite, so the name is
    // copied before the locale changes.
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"));
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    // Writing and reading both happen while the comma is in force; their results are checked only
    // after the locale is restored, so a failed check cannot leave the comma to later tests.
    std::string written = write(Value::array({0.5, 1623456789012.0}));
    auto readBack = StatJSONDeserializer().deserialize("[2.5, 1e+3]");
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(written, "[0.5,1623456789012]");
    ASSERT_TRUE(readBack);
    EXPECT_EQ(*readBack, Value::array({2.5, 1000.0}));
}

std::optional<Value> read(const std::string& text, StatJSONError* error = nullptr) {
    return StatJSONDeserializer().deserialize(text, error);
}

TEST(StatJSONScanner, ReadsTheGrammarWithItsLeniencies) {
    EXPECT_EQ(*read(R"({"a":1,})"), Value::dictionary({{"a", 1.0}}));
    EXPECT_EQ(*read("[1,2,]"), Value::array({1.0, 2.0}));
    EXPECT_EQ(*read("  [1]"), Value::array({1.0}));
    EXPECT_EQ(read(R"("\u00e9")")->asString(), "é");
    EXPECT_EQ(read(R"("\q")")->asString(), "q");
    // The halves combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is the four UTF-8
    // bytes expected here.
    EXPECT_EQ(read(R"("\ud83d\ude00")")->asString(), "\xF0\x9F\x98\x80");  // a surrogate pair is one character
    EXPECT_EQ(read(R"("\ud83d!")")->asString(), "\xEF\xBF\xBD!");          // a lone half is U+FFFD
    EXPECT_EQ(read("1e5")->doubleValue(), 100000.0);
    EXPECT_EQ(read("1e+5")->doubleValue(), 100000.0);
    EXPECT_EQ(read("-0.5")->doubleValue(), -0.5);
    EXPECT_FALSE(read("+1").has_value());  // "+" starts nothing: no value, no error
    EXPECT_EQ(*read("true"), Value(true));
    EXPECT_TRUE(read("null")->isNull());
    // For a repeated key the later value wins.
    EXPECT_EQ(*read(R"({"a":1,"a":2})"), Value::dictionary({{"a", 2.0}}));
    // The length is given because the text holds NUL bytes: seven characters of two bytes make 14.
    // In "\0001" the octal escape ends after three digits, leaving a NUL followed by the digit 1.
    // There is no byte-order mark, so the encoding must be recognized without one.
    std::string utf16le("{\0\"\0a\0\"\0:\0001\0}\0", 14);
    EXPECT_EQ(*read(utf16le), Value::dictionary({{"a", 1.0}}));
}

TEST(StatJSONScanner, FailuresCarryTheirCodes) {
    // An unfinished container and a wrong separator have different codes: "[1,2" gives -10 but "[1
    // 2]" gives -9, and for dictionaries the pair is -6 and -5.
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {"[1 2]", -9}, {R"({"a" 1})", -3}, {R"({1:2})", -2},  {R"({"a":1 "b":2})", -5}, {R"("\u00g0")", -12},
        {"'a'", -11},  {"[1,2", -10},      {R"({"a":1)", -6}, {"\"open", -11},
    };
    for (const auto& c : cases) {
        StatJSONError error;
        EXPECT_FALSE(read(c.text, &error)) << c.text;
        EXPECT_EQ(error.code, c.code) << c.text;
        EXPECT_EQ(error.domain, kStatJSONScannerErrorDomain);
        EXPECT_FALSE(error.message.empty());
    }
    StatJSONError error;
    // Reading as an array is stricter than deserialize, which accepts the same leading spaces.
    EXPECT_FALSE(StatJSONDeserializer().deserializeAsArray("  [1]", &error));
    EXPECT_EQ(error.code, -7);
    // Empty input is refused under the deserializer's own domain, which also shows that the reused
    // error was overwritten.
    EXPECT_FALSE(StatJSONDeserializer().deserialize("", &error));
    EXPECT_EQ(error.domain, kStatJSONDeserializerErrorDomain);
    EXPECT_EQ(error.code, -1);
}

TEST(StatJSONScanner, NestingIsBoundedBeforeTheStackIs) {
    // Depth 2 with the dictionary pieces gives {"a":{"a":}}, so the innermost key has no value and
    // is still expected to read.
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    EXPECT_TRUE(read(nested(kStatJSONMaxNesting, "[", "]")));
    EXPECT_TRUE(read(nested(kStatJSONMaxNesting, "{\"a\":", "}")));
    // The last text opens two containers per repetition, 20,000 levels in all. One text is never
    // closed, so the limit must hold without a matching end.
    for (const std::string& text : {nested(kStatJSONMaxNesting + 1, "[", "]"), std::string(10000, '['),
                                    nested(10000, "[", "]"), nested(10000, "{\"a\":[", "]}")}) {
        StatJSONError error;
        EXPECT_FALSE(read(text, &error)) << text.size();
        EXPECT_EQ(error.domain, kStatJSONScannerErrorDomain);
        EXPECT_LT(error.code, 0);
    }
    // Where the limit is met, its own code.
    StatJSONScanner scanner;
    scanner.setData(std::string(kStatJSONMaxNesting + 1, '['));
    std::optional<Value> value;
    StatJSONError error;
    EXPECT_FALSE(scanner.scanJSONArray(&value, &error));
    // A failed scan puts the position back where it began.
    EXPECT_EQ(scanner.scanLocation(), 0u);
}

TEST(StatTextScanner, CharactersBacktrackingAndComments) {
    platform::TextScanner s("é/* a */x// line\r\n\r\nrest😀");
    EXPECT_EQ(statCurrentCharacter(s), u'é');
    EXPECT_FALSE(statScanCharacter(s, u'x'));
    EXPECT_EQ(s.scanLocation(), 0u);
    EXPECT_EQ(statScanCharacter(s), u'é');
    std::string comment;
    // A refused comment style must consume nothing, or the C style scan that follows would miss
    // its opening.
    EXPECT_FALSE(statScanCPlusPlusStyleComment(s, &comment));
    ASSERT_TRUE(statScanCStyleComment(s, &comment));
    EXPECT_EQ(comment, " a ");
    EXPECT_TRUE(statScanCharacter(s, u'x'));
    ASSERT_TRUE(statScanCPlusPlusStyleComment(s, &comment));
    EXPECT_EQ(comment, " line");
    EXPECT_EQ(statRemainingString(s), "rest😀") << "every line break after the comment is skipped";
    // One unit back lands between the final \r and \n, so only the \n reappears.
    statBacktrack(s, 1);
    EXPECT_EQ(statRemainingString(s), "\nrest😀");
    size_t at = s.scanLocation();
    // The position is 19 here, so going back 20 would pass the start; it throws and leaves the
    // position alone.
    EXPECT_THROW(statBacktrack(s, at + 1), std::runtime_error);
    EXPECT_EQ(s.scanLocation(), at);
    // The emoji is the last character and takes two units, so this stops just before its first
    // half.
    s.setScanLocation(s.length() - 2);
    EXPECT_EQ(statScanCharacter(s), 0xD83D) << "characters are UTF-16 units";
    EXPECT_EQ(statScanCharacter(s), 0xDE00);
    EXPECT_EQ(statScanCharacter(s), 0);
    EXPECT_TRUE(s.isAtEnd());

    struct Case {
        const char* text;
        const char* message;
    } bad[] = {
        {"/* open", "Started to scan a C style comment but it wasn't terminated."},
        {"/* a /* b */", "C style comments should not be nested."},
    };
    for (const auto& c : bad) {
        platform::TextScanner scanner(c.text);
        try {
            // Returning at all is the failure, since both texts must throw. The second does so
            // although a closing mark follows the inner opening.
            statScanCStyleComment(scanner);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(StatDataScanner, CommentsAndPositions) {
    StatDataScanner s = StatDataScanner::scannerWithData("/* note */// line\nrest");
    std::string text;
    EXPECT_TRUE(s.scanCStyleComment(&text));
    EXPECT_EQ(text, " note ");
    EXPECT_TRUE(s.scanCPlusPlusStyleComment(&text));
    EXPECT_EQ(text, " line");
    EXPECT_EQ(s.remainingString(), "rest");
    // Each failing text gets its own scanner, so nothing depends on where a throw leaves the
    // position.
    StatDataScanner open = StatDataScanner::scannerWithData("/* never ends");
    EXPECT_THROW(open.scanCStyleComment(), std::runtime_error);
    StatDataScanner nested = StatDataScanner::scannerWithData("/* a /* b */");
    EXPECT_THROW(nested.scanCStyleComment(), std::runtime_error);
}

}  // namespace
