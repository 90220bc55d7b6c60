// Result texts into result arrays, by engine: keyword lines, plain dictation
// text and structured dictation lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/text.h"
#include "speech/Source/ASR/Engine/asr_client_engine.h"

namespace {

struct Collector : ASRClientEngineDelegate {
    std::vector<std::vector<std::pair<std::string, std::string>>> calls;
    void onResult(ASRClientEngine&, const platform::Value& results) override {
        std::vector<std::pair<std::string, std::string>> items;
        for (size_t i = 0; i < results.size(); ++i)
            items.push_back({results.at(i)["NAME"].asString(), results.at(i)["SCORE"].asString()});
        calls.push_back(items);
    }
};

using Calls = std::vector<std::vector<std::pair<std::string, std::string>>>;

Calls parse(const std::string& engine, const std::string& param, const char* text, bool* back = nullptr) {
    auto collector = std::make_shared<Collector>();
    ASRClientEngine engine_;
    engine_.setDelegate(collector);
    engine_.setEngine(engine, param, "");
    std::string grammar;
    engine_.sessionParams(&grammar);  // reads the engine parameters, as a session begin does
    engine_.handerData(text);
    if (back) *back = engine_.isBackResult();
    return collector->calls;
}

std::string gb(const std::string& utf8) { return *platform::encode(utf8, platform::Encoding::GB18030); }

TEST(ResultParsingTest, KeywordLines) {
    std::string two =
        "confidence=50 grammar=g input=abc\nconfidence=40 grammar=g input=abc\n"
        "confidence=30 grammar=g input=" +
        gb("北京") +
        "\nconfidence=20 input=no grammar\n"
        "confidence=10 grammar=g input=";
    EXPECT_EQ(parse("keyword", "", two.c_str()), (Calls{{{"abc", "50"}, {"北京", "30"}}}));
    bool back = true;
    EXPECT_TRUE(parse("asr", "", "nomatch", &back).empty());
    EXPECT_FALSE(back);
    EXPECT_TRUE(parse("asr", "", "confidence=1 input=x", &back).empty());
    EXPECT_TRUE(parse("asr", "", "", &back).empty());
    EXPECT_TRUE(parse("asr", "", nullptr, &back).empty());
}

TEST(ResultParsingTest, StructuredDictationHandsOverWhatEachLineAdds) {
    // The hosts put every result after their text: each call carries only
    // the words of its own line, so two lines read "ab" in the host, not "aab".
    const char* two =
        "{\"ws\":[{\"cw\":[{\"w\":\"a\",\"sc\":1},{\"w\":\"x\",\"sc\":0}]}]}\n"
        "{\"ws\":[{\"cw\":[]},{\"cw\":[{\"w\":\"b\",\"sc\":2}]}]}";
    EXPECT_EQ(parse("sms", "", two), (Calls{{{"a", "100"}}, {{"b", "100"}}}));
    // Lines that add nothing (empty, not JSON) make no call.
    std::string trailing = std::string(two) + "\n";
    EXPECT_EQ(parse("sms", "", trailing.c_str()), (Calls{{{"a", "100"}}, {{"b", "100"}}}));
    EXPECT_EQ(parse("poi", "", "{\"ws\":[{\"cw\":[{\"w\":\"a\"}]}]}\nnot json"), (Calls{{{"a", "100"}}}));
    // Nothing usable: no call, and the session would end as "nothing recognised".
    for (const char* nothing : {"", "\n", "{\"ws\":[]}", "\xff\xfe{\"ws\":[{\"cw\":[{\"w\":\"a\"}]}]}"}) {
        bool back = true;
        EXPECT_TRUE(parse("sms", "", nothing, &back).empty()) << nothing;
        EXPECT_FALSE(back);
    }
}

TEST(ResultParsingTest, PlainDictation) {
    EXPECT_EQ(parse("sms", "plain_result=1", "你好。"), (Calls{{{"你好。", "100"}}}));
    EXPECT_EQ(parse("sms", "plain_result=1,plain_result=0", "{\"ws\":[{\"cw\":[{\"w\":\"z\"}]}]}"),
              (Calls{{{"z", "100"}}}));
    // Engines the layer does not know deliver nothing.
    EXPECT_TRUE(parse("weather", "", "sunny").empty());
    EXPECT_TRUE(parse("sms", "plain_result=1", "").empty());
}

}  // namespace
