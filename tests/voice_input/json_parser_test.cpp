// The layer's strict JSON reader: what it accepts, and the code of the last
// error in its trace for what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "speech/Source/other/vox_json_parser.h"

namespace {

// Feeds short texts to the reader and checks either the values it returns or the error codes it
// leaves. The trace is a list, so this helper accepts the code at any place in it. The table of
// refused texts takes a new parser for each text, while the other tests use one parser for several
// calls and so also need it to work again after a refusal.
bool traceHas(const voxJsonParser& p, int code) {
    for (const auto& e : p.errorTrace())
        if (e->code == code) return true;
    return false;
}

TEST(VoxJsonParserTest, RefusedTextsAndTheirCodes) {
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {"[1,2,]", 9},        {"{\"a\":1,}", 9},
        {"{} x", 10},         {"12", 4},
        {"\"s\"", 4},         {"true", 4},
        {"[+1]", 2},          {"[01]", 2},
        {"[-]", 2},           {"[1.]", 2},
        {"[1e]", 2},          {"[tru]", 3},
        {"[x]", 3},           {"{1:2}", 3},
        {"{\"a\" 1}", 3},     {"{\"a\":}", 3},
        {"[\"\x01\"]", 5},    {"[\"\\q\"]", 8},
        {"[\"\\u12G4\"]", 6}, {"[\"\\uDC00\"]", 6},
        {"[\"\\uD83D\"]", 6}, {"[\"\\uD83D\\u0041\"]", 6},
        {"[1", 11},           {"{\"a\":1", 11},
        {"[\"abc", 11},       {"", 11},
    };
    for (const auto& c : cases) {
        // A new parser per text, so a code left by an earlier text cannot satisfy the check.
        voxJsonParser p;
        VoxJsonError error;
        EXPECT_FALSE(p.objectWithString(c.text, &error)) << c.text;
        EXPECT_TRUE(traceHas(p, c.code)) << c.text << ": " << voxDescribeErrorTrace(p.errorTrace());
        EXPECT_EQ(error.domain, "JsonErrorDomain");
    }
    voxJsonParser p;
    VoxJsonError error;
    // No text at all is a different error from an empty one: 12 here, 11 for "" in the table.
    EXPECT_FALSE(p.objectWithString(std::nullopt, &error));
    EXPECT_EQ(error.code, 12);
    EXPECT_EQ(error.description, "Input was 'nil'");
}

TEST(VoxJsonParserTest, AcceptedTexts) {
    voxJsonParser p;
    // A missing comma between elements is let through, though a trailing one is refused with code
    // 9.
    auto v = p.objectWithString("[1 2]");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), 2u);

    v = p.objectWithString("{\"a\":1 \"a\":2, \"s\":\"\\ud83d\\ude00\\n\\/\"}  \n\t");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["a"].intValue(), 2);
    EXPECT_EQ((*v)["s"].asString(), "\xF0\x9F\x98\x80\n/");

    // The second number is one more than INT64_MAX and turns into a decimal instead of wrapping
    // round.
    v = p.objectWithString("[9223372036854775807, 9223372036854775808, 1.5, -0, true, null]");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->at(0).isInteger());
    EXPECT_EQ(v->at(0).longLongValue(), INT64_MAX);
    EXPECT_TRUE(v->at(1).isDecimal());
    EXPECT_TRUE(v->at(2).isDecimal());
    EXPECT_TRUE(v->at(4).isBool());
    EXPECT_TRUE(v->at(5).isNull());
}

TEST(VoxJsonParserTest, NestingIsLimited) {
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    voxJsonParser p;
    // The default limit is inclusive: 512 levels pass and 513 are refused with code 7.
    EXPECT_TRUE(p.objectWithString(nested(512)));
    EXPECT_FALSE(p.objectWithString(nested(513)));
    EXPECT_TRUE(traceHas(p, 7));
    p.setMaxDepth(0);
    EXPECT_TRUE(p.objectWithString(nested(600)));
    // No caller limit still stops before the stack does (a million brackets
    // from a hostile reply overflowed it).
    EXPECT_TRUE(p.objectWithString(nested(voxJsonBase::kHardDepthLimit)));
    EXPECT_FALSE(p.objectWithString(nested(1000000)));
    EXPECT_TRUE(traceHas(p, 7));
    // A large caller limit does not lift the hard one: a single level beyond it is still refused.
    p.setMaxDepth(100000);
    EXPECT_FALSE(p.objectWithString(nested(voxJsonBase::kHardDepthLimit + 1)));
}

}  // namespace
