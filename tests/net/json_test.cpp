/*
 * Pins the observable behaviour of the JSON parser, the writer, the codec over them and the free
 * helper functions, largely by feeding in text or values and comparing the result. A failed call
 * returns an empty result and leaves an error trace that runs from the innermost cause to the
 * outermost context, and many tests compare that trace word for word. Parser and writer objects
 * keep their settings between calls, so within one test the order of setter calls and checks
 * matters. Error codes and message texts are therefore part of the contract here: rewording a
 * message breaks these tests.
 */
#include "net/json.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/log.h"

using platform::Value;

namespace {

// Flattens a trace into "code description" strings in trace order, so that one vector comparison
// checks the length, order, codes and texts together. The innermost error comes first.
std::vector<std::string> traceTexts(const JsonErrorTrace& trace) {
    std::vector<std::string> out;
    for (const auto& e : trace) out.push_back(std::to_string(e->code) + " " + e->description);
    return out;
}

// Builds a chain of containers, each holding just the next, with the innermost empty: nested(2,
// "[", "]") gives "[[]]". The levels argument is thus the exact depth the parser sees.
std::string nested(int levels, const char* open, const char* close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
}

}  // namespace

// Covers the grammar errors. The expected text for a backslash followed by byte C3 is 0xffc3, the
// sign-extended form of that byte, so the result must not depend on whether plain char is signed.
TEST(JsonParser, ErrorTraces) {
    struct Case {
        std::string text;
        // Chooses the entry point. A fragment may be a bare scalar, while the other call wants an
        // array or object at the top, which is why "42" parses and is then refused with code 4.
        bool fragment;
        // The whole trace, innermost first. For "[01]" the number reports its leading zero and the
        // array around it then adds its own entry.
        std::vector<std::string> trace;
    } cases[] = {
        {"", false, {"11 Unexpected end of string"}},
        {" \t\n", false, {"11 Unexpected end of string"}},
        {"42", false, {"4 Valid fragment, but not JSON"}},
        {"\"s\"", false, {"4 Valid fragment, but not JSON"}},
        {"{} x", false, {"10 Garbage after JSON"}},
        {"[1,]", false, {"9 Trailing comma disallowed in array"}},
        {"{\"a\":1 , }", false, {"9 Trailing comma disallowed in object"}},
        {"[01]", false, {"2 Leading 0 disallowed in number", "3 Expected value while parsing array"}},
        {"-", true, {"2 No digits after initial minus"}},
        {"1.", true, {"2 No digits after decimal point"}},
        {"1e+", true, {"2 No digits after exponent"}},
        {"+1", true, {"2 Leading + disallowed in number"}},
        {"tru", true, {"3 Expected 'true'"}},
        {"nul", true, {"3 Expected 'null'"}},
        {"@", true, {"3 Unrecognised leading character"}},
        {"\"\\x\"", true, {"8 Illegal escape sequence '0x78'"}},
        {"\"\\\xC3\"", true, {"8 Illegal escape sequence '0xffc3'"}},
        {"\"a\tb\"", true, {"5 Unescaped control character '0x9'"}},
        {"\"open", true, {"5 Unescaped control character '0x0'"}},
        {"\"\\n", true, {"11 Unexpected EOF while parsing string"}},
        {"\"\\uDC00\"", true, {"6 Invalid high character in surrogate pair", "6 Broken unicode character"}},
        {"\"\\uD834x\"", true, {"6 Missing low character in surrogate pair", "6 Broken unicode character"}},
        {"\"\\uD834\\u0041\"", true, {"6 Invalid low surrogate char", "6 Broken unicode character"}},
        {"\"\\u12G4\"", true, {"6 Missing hex digit in quad", "6 Missing hex quad", "6 Broken unicode character"}},
        {"\"\xFF\xFE\"", true, {"6 Broken unicode character"}},
        {"{1:2}", false, {"3 Object key string expected"}},
        {"{\"k\" 2}", false, {"3 Expected ':' separating key and value"}},
        {"{\"k\":}", false, {"3 Unrecognised leading character", "3 Object value expected for key: k"}},
        {"[", false, {"11 End of input while parsing array"}},
        {"{", false, {"11 End of input while parsing object"}},
    };
    for (const auto& c : cases) {
        // A fresh parser for each row keeps an earlier row's errors out of the trace being
        // compared.
        JsonParser parser;
        auto v = c.fragment ? parser.fragmentWithString(c.text) : parser.objectWithString(c.text);
        EXPECT_FALSE(v) << c.text;
        EXPECT_EQ(traceTexts(parser.errorTrace()), c.trace) << c.text;
    }
    JsonParser parser;
    // A missing input is not the same as an empty one: it gives code 12, where "" gives code 11.
    EXPECT_FALSE(parser.objectWithString(std::nullopt));
    EXPECT_EQ(traceTexts(parser.errorTrace()), std::vector<std::string>{"12 Input was 'nil'"});
}

TEST(JsonParser, TraceChainsFromInnermostToOutermost) {
    JsonParser parser;
    // Three errors arise on the way out: the stray '@' at t[0], the array that wanted a value at
    // t[1], and key "a" at t[2].
    ASSERT_FALSE(parser.objectWithString("{\"a\":[1,@]}"));
    const auto& t = parser.errorTrace();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[2]->description, "Object value expected for key: a");
    // The same chain must also be reachable through the underlying links, from the outermost entry
    // down to the root cause, which has none.
    EXPECT_EQ(t[2]->underlying, t[1]);
    EXPECT_EQ(t[1]->underlying, t[0]);
    EXPECT_EQ(t[0]->underlying, nullptr);
    EXPECT_EQ(t[0]->domain, JsonErrorDomain);
}

TEST(JsonParser, ValuesAndNumberForms) {
    JsonParser parser;
    // The input also fixes some leniencies: array elements may follow one another without commas,
    // even as "truefalse", and a trailing form feed and vertical tab count as white space.
    auto v = parser.objectWithString(
        " {\"id\": 12345678901234567890, \"price\": 0.1, \"neg\": -0, \"e\": 0.5e-3, \"big\": 1E5,"
        " \"t\": true, \"f\": false, \"n\": null, \"s\": \"\\u4e2d\\/\\uD834\\uDD1E\\uDBFF\\uDFFF\","
        " \"a\": 1, \"a\": 2, \"list\": [1 2 truefalse]}\f\x0b");
    ASSERT_TRUE(v) << describeJsonErrorTrace(parser.errorTrace());
    ASSERT_TRUE((*v)["id"].isDecimal());
    // This id is above the signed 64-bit maximum of 9223372036854775807 and has more digits than a
    // double can hold, so it survives only if the number is read as a decimal.
    EXPECT_EQ((*v)["id"].asDecimal()->toString(), "12345678901234567890");
    EXPECT_EQ((*v)["price"].asDecimal()->toString(), "0.1");
    // Negative zero loses its sign.
    EXPECT_EQ((*v)["neg"].asDecimal()->toString(), "0");
    EXPECT_EQ((*v)["e"].asDecimal()->toString(), "0.0005");
    EXPECT_EQ((*v)["big"].asDecimal()->toString(), "100000");
    EXPECT_TRUE((*v)["t"].isBool());
    EXPECT_TRUE((*v)["t"].boolValue());
    EXPECT_TRUE((*v)["f"].isBool());
    EXPECT_TRUE((*v)["n"].isNull());
    // The escapes decode to UTF-8. D834 DD1E combine to U+1D11E, bytes F0 9D 84 9E, and DBFF DFFF
    // to U+10FFFF, the last code point; the escaped slash becomes a plain one.
    EXPECT_EQ((*v)["s"].asString(), "中/\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF");
    EXPECT_EQ((*v)["a"].intValue(), 2);
    // The four elements are 1, 2, true and false.
    EXPECT_EQ((*v)["list"].size(), 4u);

    auto s = parser.fragmentWithString("\"nul\\u0000here\"");
    ASSERT_TRUE(s);
    // An escaped NUL is ordinary data, unlike a raw one in the input. The length 8 is given
    // because a std::string built from the bare literal would stop after "nul".
    EXPECT_EQ(s->asString(), std::string("nul\0here", 8));
    // The input ends at its first NUL byte.
    EXPECT_TRUE(parser.objectWithString(std::string_view("[1]\0garbage", 11)));
    // The text is a well-formed number, but its exponent is beyond what the decimal type can hold,
    // so it fails instead of being rounded or clamped.
    EXPECT_FALSE(parser.fragmentWithString("1e999999"));
    EXPECT_EQ(parser.errorTrace().back()->description, "Failed creating decimal instance");
}

// The literals sit around the edges: 18446744073709551615 is the largest unsigned 64-bit value and
// the next one no longer fits, while 1e127 and 1e-128 are accepted and 1e-129 is refused.
TEST(JsonParser, NumbersReadAsTheirDecimalLiteral) {
    // Short literals take a 64-bit path and long ones the general reader;
    // both must give what the literal's own text gives.
    for (const char* literal : {"0",
                                "-0",
                                "0.0",
                                "-0.000e5",
                                "7",
                                "-42",
                                "120",
                                "0.000123",
                                "1234.5000",
                                "9999999999999999999",
                                "-9999999999999999999",
                                "12345678901234567890",
                                "1.2345678901234567890",
                                "0.00000000000000000001234",
                                "18446744073709551615",
                                "18446744073709551616",
                                "123456789012345678901234567890123456789",
                                "1e127",
                                "1e-128",
                                "10e126",
                                "100e-130",
                                "0e999999",
                                "5E+3",
                                "2.50e-2",
                                "12345678901234567890e-20",
                                "1.0000000000000000000001"}) {
        JsonParser parser;
        auto v = parser.fragmentWithString(literal);
        ASSERT_TRUE(v && v->isDecimal()) << literal;
        // Decimal::parse on the same text is the reference, so the parser's own number reading
        // must not drift from it.
        auto expected = platform::Decimal::parse(literal);
        ASSERT_TRUE(expected) << literal;
        EXPECT_EQ(*v->asDecimal(), *expected) << literal;
        EXPECT_EQ(v->asDecimal()->toString(), expected->toString()) << literal;
        // The exponent is compared as well, because one value can be held in several ways, such as
        // 12e1 and 120e0.
        EXPECT_EQ(v->asDecimal()->exponent(), expected->exponent()) << literal;
    }
    // The limit applies to the reduced number: 100e-130 above passes because it equals 1e-128, but
    // 123e-131 has no trailing zeros to give up. The exponent of 1e9999999999 does not fit in 32
    // bits and must not wrap round into range.
    for (const char* outOfRange : {"1e128000", "1e-129", "123e-131", "1e9999999999"}) {
        JsonParser parser;
        EXPECT_FALSE(parser.fragmentWithString(outOfRange)) << outOfRange;
        EXPECT_EQ(traceTexts(parser.errorTrace()), std::vector<std::string>{"2 Failed creating decimal instance"})
            << outOfRange;
    }
}

TEST(JsonParser, StringStopsFoundAtEveryOffset) {
    // Strings are scanned several bytes at a time: put each kind of stop at
    // every place of the first blocks, with the text ending right after it too.
    for (std::size_t at = 0; at < 40; ++at) {
        const std::string pad(at, 'a');
        // Ordinary bytes after the stop, so that a block holding it can also hold plain text
        // behind it.
        const std::string tail = "bcdefghijklmnopqrstuvwxyz";
        struct Case {
            std::string body;
            std::optional<std::string> value;  // nothing: the parse fails
            // Compared with the last trace entry alone, which is the outermost error; left empty
            // for rows that parse.
            std::string lastError;
        } cases[] = {
            {pad + "\"" + std::string(20, ' '), pad, ""},
            {pad + "\\n" + tail + "\"", pad + "\n" + tail, ""},
            {pad + "\xE4\xB8\xAD" + tail + "\"", pad + "中" + tail, ""},
            {pad + "\x01" + tail + "\"", std::nullopt, "5 Unescaped control character '0x1'"},
            {pad + "\xFF" + tail + "\"", std::nullopt, "6 Broken unicode character"},
            {pad + "\xE4\xB8\"", std::nullopt, "6 Broken unicode character"},
            {pad, std::nullopt, "5 Unescaped control character '0x0'"},
            {pad + "\xE4", std::nullopt, "6 Broken unicode character"},
        };
        for (const auto& c : cases) {
            JsonParser parser;
            // The opening quote is added here, so a stop at pad length n is byte n + 1 of the
            // text. The closing quote belongs to the body, and rows without one test the end of
            // input, reported as control character 0x0.
            std::string text = "\"" + c.body;
            auto v = parser.fragmentWithString(text);
            if (c.value) {
                ASSERT_TRUE(v) << at << " " << text;
                EXPECT_EQ(v->asString(), *c.value) << at;
                // The same as a key, with another string after it.
                auto d = parser.objectWithString("{" + text.substr(0, text.find('"', 1) + 1) + ":\"v\\tw\"}");
                // The key is cut from the text up to its closing quote. The search starts at 1 to
                // pass the opening quote, and no body contains an escaped quote, so the first one
                // found ends the string.
                ASSERT_TRUE(d) << at;
                EXPECT_EQ((*d)[*c.value].asString(), "v\tw") << at;
            } else {
                EXPECT_FALSE(v) << at << " " << text;
                ASSERT_FALSE(parser.errorTrace().empty());
                EXPECT_EQ(traceTexts(parser.errorTrace()).back(), c.lastError) << at;
            }
        }
    }
}

TEST(JsonParser, RepeatedKeysKeepFirstPlaceAndLastValue) {
    // Left open so that the loop can add k0 to k19, enough keys to test repeats in a larger object
    // as well as in the small inner one.
    std::string text = "{\"a\":1,\"b\":{\"x\":1,\"x\":[2]},\"a\":3";
    for (int i = 0; i < 20; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
    text += ",\"k3\":\"late\"}";
    auto v = JSONValue(text);
    ASSERT_TRUE(v);
    // a, b and the twenty k keys; the repeats of "a" and "k3" add nothing.
    EXPECT_EQ(v->size(), 22u);
    EXPECT_EQ(v->keys()[0], "a");
    EXPECT_EQ((*v)["a"].intValue(), 3);
    EXPECT_EQ((*v)["b"].size(), 1u);
    EXPECT_EQ((*v)["b"]["x"][0].intValue(), 2);
    // The order is a, b, k0, k1, k2, k3, so k3 stays at index 5 although its last value came at
    // the end.
    EXPECT_EQ(v->keys()[5], "k3");
    EXPECT_EQ((*v)["k3"].asString(), "late");
    EXPECT_EQ((*v)["k19"].intValue(), 19);
}

TEST(JsonParser, NestingLimits) {
    JsonParser parser;
    // 512 levels is the default limit, and it is inclusive.
    EXPECT_TRUE(parser.objectWithString(nested(512, "[", "]")));
    EXPECT_FALSE(parser.objectWithString(nested(513, "[", "]")));
    auto t = traceTexts(parser.errorTrace());
    // The 513th array reports the depth error and the 512 arrays around it add one entry each.
    ASSERT_EQ(t.size(), 513u);
    EXPECT_EQ(t[0], "7 Nested too deep");
    EXPECT_EQ(t[1], "3 Expected value while parsing array");

    // No limit still stops hostile depth with an error rather than the stack.
    parser.setMaxDepth(0);
    // Zero lifts the configured limit of 512, but a fixed ceiling remains, somewhere between the
    // 1000 levels accepted here and the 100000 refused below.
    EXPECT_TRUE(parser.objectWithString(nested(1000, "[", "]")));
    EXPECT_FALSE(parser.objectWithString(nested(100000, "[", "]")));
    EXPECT_EQ(parser.errorTrace().front()->description, "Nested too deep");
}

TEST(JsonWriter, ScalarsStringsAndContainers) {
    JsonWriter writer;
    // At the top level the writer takes an array or dictionary; a lone scalar has to go through
    // stringWithFragment.
    EXPECT_FALSE(writer.stringWithObject(Value("lone")));
    EXPECT_EQ(traceTexts(writer.errorTrace()), std::vector<std::string>{"4 Not valid type for JSON"});
    EXPECT_EQ(writer.stringWithFragment(Value("lone")), "\"lone\"");
    EXPECT_EQ(writer.stringWithFragment(Value(-20)), "-20");
    // The integer 1 and the boolean true must stay distinct types in Value, or one of these two
    // lines would fail.
    EXPECT_EQ(writer.stringWithFragment(Value(1)), "1");
    EXPECT_EQ(writer.stringWithFragment(Value(true)), "true");
    EXPECT_EQ(writer.stringWithFragment(Value(2.5)), "2.5");
    EXPECT_EQ(writer.stringWithFragment(Value("t\tn\n\x01/é\"\\")), "\"t\\tn\\n\\u0001/é\\\"\\\\\"");
    EXPECT_EQ(writer.stringWithObject(Value::array()), "[]");
    // This setting stays on for the rest of the test. Empty containers still print on one line.
    writer.setHumanReadable(true);
    EXPECT_EQ(writer.stringWithObject(Value::dictionary()), "{}");
    EXPECT_EQ(writer.stringWithObject(Value::dictionary({{"k", Value::array({1, 2})}})),
              "{\n  \"k\" : [\n    1,\n    2\n  ]\n}");
    writer.setMaxDepth(0);
    EXPECT_EQ(writer.stringWithObject(Value::array({Value::array({1})})), "[\n  [\n    1\n  ]\n]");
}

TEST(JsonWriter, SortedKeysAndFailures) {
    JsonWriter writer;
    writer.setSortKeys(true);
    // Keys sort by byte value, so "B" (0x42) comes before "a" (0x61).
    EXPECT_EQ(writer.stringWithObject(Value::dictionary({{"b", 1}, {"a", 2}, {"B", 3}})), "{\"B\":3,\"a\":2,\"b\":1}");

    // Raw bytes have no JSON form. The failure sits two dictionaries down, so the trace names
    // "when" first and "outer" last.
    Value bad = Value::dictionary({{"outer", Value::dictionary({{"when", Value(platform::Bytes{1, 2})}})}});
    EXPECT_FALSE(writer.stringWithObject(bad));
    EXPECT_EQ(traceTexts(writer.errorTrace()),
              (std::vector<std::string>{"1 JSON serialisation not supported for Data",
                                        "1 Unsupported value for key when in object",
                                        "1 Unsupported value for key outer in object"}));
    EXPECT_FALSE(writer.stringWithFragment(Value(std::numeric_limits<double>::infinity())));

    Value deep = Value::array();
    // Copies of a container value share their contents: appending to cur also grows deep, which is
    // how the loop builds a chain from the inside.
    Value cur = deep;
    // Starts at 1 because deep is already the first level, giving 512 in all. The append after the
    // loop makes the 513th.
    for (int i = 1; i < 512; ++i) {
        Value next = Value::array();
        cur.append(next);
        cur = next;
    }
    EXPECT_TRUE(writer.stringWithObject(deep));
    cur.append(Value::array());
    EXPECT_FALSE(writer.stringWithObject(deep));
    EXPECT_EQ(writer.errorTrace().front()->description, "Nested too deep");

    // A container that holds itself ends in an error even without a limit.
    Value loop = Value::array();
    loop.append(loop);
    // With the configured limit off, the fixed ceiling alone ends the walk round the cycle.
    writer.setMaxDepth(0);
    EXPECT_FALSE(writer.stringWithObject(loop));
    loop.clear();  // break the cycle so the test does not leak
}

TEST(JsonWriter, EveryFiniteDoubleIsWrittenAndReadsBackAsItself) {
    JsonWriter writer;
    // Includes the extremes: 5e-324 is the smallest subnormal, 2.2250738585072014e-308 the
    // smallest normal and 1.7976931348623157e308 the largest finite double.
    const double cases[] = {0.1,
                            -1.5,
                            1e300,
                            -1e300,
                            5e-324,
                            2.2250738585072014e-308,
                            1.7976931348623157e308,
                            123456789012345678901234567890.0};
    for (double d : cases) {
        SCOPED_TRACE(d);
        auto text = writer.stringWithFragment(Value(d));
        ASSERT_TRUE(text);
        // Exact equality is intended: the text must carry enough digits to give back the same
        // double.
        EXPECT_EQ(std::strtod(text->c_str(), nullptr), d);
        // strtod also accepts forms that JSON does not, such as "inf" or hexadecimal, so the
        // characters are checked separately.
        EXPECT_EQ(text->find_first_not_of("-+.0123456789e"), std::string::npos) << *text;
    }
    EXPECT_EQ(writer.stringWithObject(Value::array({Value(1e300), Value(0.25)})), "[1e+300,0.25]");
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(writer.stringWithFragment(Value(bad)));
        EXPECT_EQ(writer.errorTrace().front()->code, JsonUnsupportedValue);
    }
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
    platform::LogCapture capture;
    const struct {
        std::string text;
        // Offset where the bad sequence begins, not where it is noticed: "\xC3(" gives 0 although
        // the fault shows at byte 1.
        std::size_t at;
    } cases[] = {
        {"a\xff"
         "b",
         1},
        {"\x80", 0},      // a continuation byte alone
        {"ok \xC3", 3},   // a sequence cut short at the end
        {"\xC3(", 0},     // ... or by a plain byte
        {"\xC0\xAF", 0},  // overlong forms
        {"\xE0\x80\xAF", 0},
        {"\xF0\x80\x80\xAF", 0},
        {"x\xED\xA0\xBD\xED\xB8\x80", 1},     // a surrogate pair encoded on its own (CESU-8)
        {"\xED\xBF\xBF", 0},                  // a lone low surrogate
        {"\xF4\x90\x80\x80", 0},              // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", 0},          // five-byte forms
        {std::string(40, 'a') + "\xFE", 40},  // past the first blocks
    };
    for (const auto& c : cases) {
        JsonWriter writer;
        EXPECT_FALSE(writer.stringWithFragment(Value(c.text))) << c.at;
        EXPECT_EQ(traceTexts(writer.errorTrace()),
                  std::vector<std::string>{"1 Invalid UTF-8 in string at byte " + std::to_string(c.at)});

        // The same string inside an array under a key. Arrays add no entry of their own when
        // writing, unlike when parsing, so the trace has two entries and not three.
        EXPECT_FALSE(writer.stringWithObject(Value::dictionary({{"k", Value::array({1, c.text})}})));
        EXPECT_EQ(traceTexts(writer.errorTrace()),
                  (std::vector<std::string>{"1 Invalid UTF-8 in string at byte " + std::to_string(c.at),
                                            "1 Unsupported value for key k in object"}));

        // A bad key has its own message. The dictionary that holds it adds nothing further; the
        // next entry comes from the key "outer" around it.
        EXPECT_FALSE(writer.stringWithObject(Value::dictionary({{"outer", Value::dictionary({{c.text, 1}})}})));
        EXPECT_EQ(traceTexts(writer.errorTrace()),
                  (std::vector<std::string>{"1 Invalid UTF-8 in object key at byte " + std::to_string(c.at),
                                            "1 Unsupported value for key outer in object"}));
        EXPECT_FALSE(JSONRepresentation(Value::array({c.text})));
    }
    // Every well-formed sequence, up to the last character, is written as it is.
    const std::string good = "é中\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF\xEF\xBF\xBF\x7F";
    EXPECT_EQ(JSONFragment(Value(good)), "\"" + good + "\"");
    // Used as both key and value, since keys are checked and written apart from values.
    EXPECT_EQ(JSONValue(*JSONRepresentation(Value::dictionary({{good, good}}))), Value::dictionary({{good, good}}));
}

TEST(JsonCodec, FacadeKeepsLastFailureAndHandsOutermostError) {
    JsonCodec codec;
    platform::NetErrorPtr error;
    EXPECT_TRUE(codec.objectWithString("[1]", &error));
    EXPECT_EQ(error, nullptr);
    // The caller receives the outermost error and reaches the cause through underlying.
    EXPECT_FALSE(codec.objectWithString("[01]", &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->description, "Expected value while parsing array");
    EXPECT_EQ(error->underlying->description, "Leading 0 disallowed in number");
    // Starts null and is passed to successful calls to show that success stores no error.
    platform::NetErrorPtr untouched;
    EXPECT_TRUE(codec.fragmentWithString("7", &untouched));
    EXPECT_EQ(untouched, nullptr);
    // The two entries are those of "[01]", still there after the successful parse of "7".
    EXPECT_EQ(codec.errorTrace().size(), 2u) << "a success leaves the trace of the last failure";
    EXPECT_EQ(codec.stringWithFragment(Value(7), &untouched), "7");
    // One level allows "[]" but not "[[]]".
    codec.setMaxDepth(1);
    EXPECT_FALSE(codec.stringWithObject(Value::array({Value::array()}), &error));
    EXPECT_EQ(error->description, "Nested too deep");
}

TEST(JsonHelpers, RoundTripAndLoggedFailure) {
    // Already compact and in the writer's own layout, so the output can match byte for byte. That
    // needs key order kept and 31.2304167 written back with the same digits.
    const std::string text = "{\"msg\":\"附近的店\",\"totalNum\":20,\"list\":[{\"lat\":31.2304167,\"ok\":true}]}";
    auto v = JSONValue(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(JSONRepresentation(*v), text);

    // Must exist before the failing call, since the helper reports its trace through the log and
    // gives the caller just an empty result.
    platform::LogCapture capture;
    EXPECT_FALSE(JSONValue("{oops}"));
    EXPECT_TRUE(capture.contains("-JSONValue failed. Error trace is: ("));
    EXPECT_TRUE(capture.contains("Object key string expected"));
    EXPECT_EQ(JSONFragmentValue("3")->intValue(), 3);
}
