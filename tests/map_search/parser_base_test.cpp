// The reply envelope, the typed getters and the text functions.

#include <cstring>
#include <string>

#include "map/engine/search/search_parser.h"
#include "tests/map_runtime/engine_fixture.h"
#include "tests/map_search/reply_test_util.h"
#include "tests/map_search/snapshot.h"

namespace mapengine::testing {
namespace {

using ParserBaseTest = EngineTest;

TEST_F(ParserBaseTest, ReplyBodyMustBeUtf8Json) {
    struct Case {
        std::string body;
        // ParseReplyBody writes its error argument only on failure, so the -1 set before each call
        // is still there after a good parse.
        int error;  // -1: parses
    };
    // The encoding is judged before the JSON syntax. Bytes that are not valid UTF-8 give
    // SEARCH_ERR_ENCODING even inside well-formed JSON, and so does an empty body;
    // SEARCH_ERR_PARSE is left for valid text that is not complete JSON.
    const Case cases[] = {
        {R"({"result":{"type":2}})", -1},
        {"{\"a\":\"\xE8\xA5\xBF\"}", -1},
        {"{\"a\":\"\xE8\xA5\"}", SEARCH_ERR_ENCODING},      // cut sequence
        {"{\"a\":\"\xC0\xAF\"}", SEARCH_ERR_ENCODING},      // overlong
        {"{\"a\":\"\xED\xA0\x80\"}", SEARCH_ERR_ENCODING},  // surrogate
        {"{\"a\":\"\xCE\xF7\"}", SEARCH_ERR_ENCODING},      // GBK bytes
        {"", SEARCH_ERR_ENCODING},
        {"{\"result\":", SEARCH_ERR_PARSE},
        {"not json", SEARCH_ERR_PARSE},
    };
    for (const Case& c : cases) {
        int error = -1;
        cJSON* root = CSearchParser::ParseReplyBody(c.body.data(), static_cast<int>(c.body.size()), error);
        EXPECT_EQ(error, c.error) << c.body;
        EXPECT_EQ(root != nullptr, c.error == -1) << c.body;
        // cJSON_Delete accepts null, so the failing cases need no branch of their own.
        cJSON_Delete(root);
    }
}

TEST_F(ParserBaseTest, ListsOfAReplyAreCutToTheirLimit) {
    // 83,000 empty POI records in a few hundred kilobytes.
    std::string body = R"({"result":{"type":11,"error":0,"total":83000},"content":[{})";
    // Counting starts at 1 because the opening text already holds the first record.
    for (int i = 1; i < 83000; ++i) body += ",{}";
    body += R"(],"more":[[1,2,3],[4]]})";
    int error = -1;
    cJSON* root = CSearchParser::ParseReplyBody(body.data(), static_cast<int>(body.size()), error);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(root, "content")), CSearchParser::kMaxReplyListItems);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetArrayItem(cJSON_GetObjectItem(root, "more"), 0)), 3) << "short lists stay";
    tag_PoiListRst list;
    CSearchParser parser;
    // The envelope still claims a total of 83000. Whatever the parser makes of the empty records,
    // neither its count nor its array may follow that claim past the limit.
    parser.ParsePoiList(root, list);
    EXPECT_LE(list.count, CSearchParser::kMaxReplyListItems);
    EXPECT_LE(list.pois.GetSize(), CSearchParser::kMaxReplyListItems);
    cJSON_Delete(root);
}

TEST_F(ParserBaseTest, EnvelopeTypeAndError) {
    CSearchParser p;
    int type = 77;
    int error = 77;
    // A type written as text is refused and the caller's value is left alone, unlike the error
    // below, which is set to 0 when the reply has none.
    EXPECT_FALSE(p.GetResultType(Reply(R"({"result":{"type":"11"}})").get(), type));
    EXPECT_EQ(type, 77);
    EXPECT_TRUE(p.GetResultType(Reply(R"({"RESULT":{"Type":21}})").get(), type));  // names ignore case
    EXPECT_EQ(type, 21);
    p.GetError(Reply(R"({"result":{"type":21}})").get(), error);
    EXPECT_EQ(error, 0);
    p.GetError(Reply(R"({"result":{"error":6}})").get(), error);
    EXPECT_EQ(error, 6);
}

TEST_F(ParserBaseTest, NumberGetters) {
    CSearchParser p;
    Json root = Reply(R"({"s":"5","n":-7.9,"big":1e12,"neg":-3,"frac":12.9,"huge":5e12,"t":true,"nul":null})");
    struct IntCase {
        const char* key;
        bool ok;
        int value;
    };
    // Both getters must agree on every row. Text, booleans, null and a missing key return false
    // and still overwrite the 99 with 0, so a default put in beforehand does not survive. Numbers
    // are cut toward zero (-7.9 gives -7) and held at the int limit (1e12 gives 2147483647).
    for (const IntCase& c : {IntCase{"s", false, 0}, IntCase{"n", true, -7}, IntCase{"big", true, 2147483647},
                             IntCase{"t", false, 0}, IntCase{"nul", false, 0}, IntCase{"none", false, 0}}) {
        int v = 99;
        EXPECT_EQ(p.GetInt(root.get(), c.key, v), c.ok) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
        v = 99;
        EXPECT_EQ(p.GetSignedInt(root.get(), c.key, v), c.ok) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
    struct DoubleCase {
        const char* key;
        double value;
    };
    // The unsigned getter clamps to the 32-bit range: -3 becomes 0 and 5e12 becomes 4294967295.
    // Within the range the fraction goes, so 12.9 gives 12.
    for (const DoubleCase& c :
         {DoubleCase{"neg", 0.0}, DoubleCase{"huge", 4294967295.0}, DoubleCase{"frac", 12.0}, DoubleCase{"s", 0.0}}) {
        double v = 99;
        p.GetUIntAsDouble(root.get(), c.key, v);
        EXPECT_EQ(v, c.value) << c.key;
    }
    int v = 5;
    // A null object or a null key is answered with false, so callers may pass on a failed lookup
    // unchecked.
    EXPECT_FALSE(p.GetInt(nullptr, "n", v));
    EXPECT_FALSE(p.GetInt(root.get(), nullptr, v));
}

TEST_F(ParserBaseTest, StringsAreConvertedToGbkAndCutWithinTheirField) {
    CSearchParser p;
    // 乗 is 81 5C in GBK: its trail byte is a backslash, which must not
    // disturb anything around it.
    Json root = Reply(R"({"ascii":"0123456789012345678901234567890123456789","cn":"乗风茶社","esc":"\u897f\u6e56",
                          "dup":"a;a;b","num":5})");
    char field[32];
    // Filling the field with 'x' shows which bytes the getter touches. Of the 40 digits 31 fit,
    // and no zero is written after them, so a caller must hold a zero in the last byte before the
    // call if it reads the field as a C string.
    std::memset(field, 'x', sizeof field);
    ASSERT_TRUE(p.GetString(root.get(), "ascii", field, 32));
    EXPECT_EQ(std::string(field, 31), "0123456789012345678901234567890");
    EXPECT_EQ(field[31], 'x');  // the last byte is never written

    char name[100] = {};
    ASSERT_TRUE(p.GetString(root.get(), "cn", name, sizeof name));
    EXPECT_EQ(std::string(name), "\x81\x5C\xB7\xE7\xB2\xE8\xC9\xE7");
    ASSERT_TRUE(p.GetString(root.get(), "esc", name, sizeof name));
    EXPECT_EQ(Utf8OfGbk(name), "西湖");

    // A cut that would fall inside a character leaves the character out.
    char small[6];
    // Six bytes leave five to write. Two characters take four of them, the third would need bytes
    // 4 and 5, and so byte 4 becomes zero instead of half a character.
    std::memset(small, 'x', sizeof small);
    ASSERT_TRUE(p.GetString(root.get(), "cn", small, sizeof small));
    // The length is given because the expected text ends in a zero byte, which a plain C string
    // comparison would not see.
    EXPECT_EQ(std::string(small, 5), std::string("\x81\x5C\xB7\xE7\0", 5));
    EXPECT_EQ(small[5], 'x');  // the last byte is never written

    // The last argument asks for repeated entries to be dropped, with the rule tested in
    // DedupSemicolonList below.
    ASSERT_TRUE(p.GetString(root.get(), "dup", name, sizeof name, true));
    EXPECT_STREQ(name, "a;b");
    std::strcpy(name, "kept");
    EXPECT_FALSE(p.GetString(root.get(), "num", name, sizeof name));
    // With a size of 1 the only byte is the one never written, so the call fails. Neither failure
    // here disturbs the text already in the field.
    EXPECT_FALSE(p.GetString(root.get(), "cn", name, 1));
    EXPECT_STREQ(name, "kept");
}

TEST_F(ParserBaseTest, DedupSemicolonList) {
    // Only an entry equal to its neighbour is dropped, so "a;b;a" keeps both of its a's. An empty
    // first entry disappears with its semicolon, but an empty entry in the middle or at the end
    // stays.
    const std::pair<const char*, const char*> cases[] = {
        {"a;a;b", "a;b"}, {"a;b;a", "a;b;a"}, {";a", "a"},      {"a;", "a;"},
        {"abc", "abc"},   {"", ""},           {"a;a;a;a", "a"}, {"x;;y", "x;;y"},
    };
    for (const auto& [in, out] : cases) {
        // The function edits the text in place, so each case works on a writable copy.
        std::string text = in;
        DedupSemicolonList(text.data());
        EXPECT_STREQ(text.c_str(), out) << in;
    }
}

TEST_F(ParserBaseTest, CutAtNonAscii) {
    std::string phone = "0571-87654321" + GbkOf("转分机");
    // The result is not the length after cutting: a text that was cut gives 0 although 13
    // characters remain, and only an untouched text gives its length.
    EXPECT_EQ(CutAtNonAscii(phone.data()), 0);
    EXPECT_STREQ(phone.c_str(), "0571-87654321");
    std::string plain = "12345";
    EXPECT_EQ(CutAtNonAscii(plain.data()), 5);
}

TEST_F(ParserBaseTest, GeometryKindFollowsTheText) {
    CSearchParser p;
    const std::string point15 = ".=BAAAAACAAAAA;";  // (1, 2)
    // A line is written as two point texts and a part opened by "-", joined by bars.
    const std::string line = point15 + "|" + point15 + "|-=BAAAAACAAAAABAAAAAAA;";
    struct Case {
        std::string text;
        bool ok;
        int type;
    };
    // Length decides first. At exactly 15 bytes the marker characters are not looked at, but a
    // longer text needs both "." at the start and ";" at index 14 to count as a point, which is
    // why the two 20-byte cases differ.
    const Case cases[] = {
        {point15, true, CComplexPt::kPoint},
        {"x=BAAAAACAAAAAz", true, CComplexPt::kPoint},  // 15 bytes: a point whatever its characters
        {point15 + "AAAAA", true, CComplexPt::kPoint},  // 20 bytes, "." and ";" at 14
        {"x=BAAAAACAAAAA;AAAAA", false, 0},
        {".=BAAAA", false, 0},  // too short
        {line, true, CComplexPt::kLine},
    };
    for (const Case& c : cases) {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "geo", c.text.c_str());
        CComplexPt geo;
        EXPECT_EQ(p.GetGeometry(root, "geo", geo), c.ok) << c.text;
        // A refused text leaves the geometry with type 0, as a new one has.
        EXPECT_EQ(geo.GetType(), c.type) << c.text;
        cJSON_Delete(root);
    }
}

TEST_F(ParserBaseTest, ExtensionSourceNames) {
    // Names are matched with their case, and an unknown or null name gives -1, so a caller must
    // test for it before using the result as an index.
    EXPECT_EQ(GetExtSourceKind("trip_hotel"), 0);
    EXPECT_EQ(GetExtSourceKind("dt_stop"), 5);
    EXPECT_EQ(GetExtSourceKind("biaozhu_data"), 7);
    EXPECT_EQ(GetExtSourceKind("DT_STOP"), -1);
    EXPECT_EQ(GetExtSourceKind(nullptr), -1);
}

}  // namespace
}  // namespace mapengine::testing
