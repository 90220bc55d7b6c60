// The layer's shared utilities: init parameters, configuration strings,
// session parameters by engine, the device identifier and the error texts.
#include <gtest/gtest.h>

#include <string>

#include "speech/Source/ASR/Engine/asr_client_engine.h"
#include "speech/Source/other/common_utility.h"
#include "tests/support/temp_home.h"

namespace {

// Checks how item lists are filtered and filled with defaults, how an engine choice becomes an
// exact session string, and how numeric codes become texts. Expected strings that carry the device
// identifier are built from the value read at run time, since it holds only within one home. The
// tables use EXPECT checks, so one failing row doesn't hide the rest.
class UtilitiesTest : public testsupport::TempHomeTest {};

TEST_F(UtilitiesTest, InitParametersKeepKnownItemsAndTheTipsService) {
    // appid comes twice and the later value wins, so y gives way to z. The given server_url is
    // replaced, not kept.
    auto p = CommonUtility::parseInitParam("server_url=x,appid=y,usr=u,junk=1,appid=z,pwd=p");
    EXPECT_EQ(p["appid"], "z");
    EXPECT_EQ(p["usr"], "u");
    EXPECT_EQ(p["pwd"], "p");
    EXPECT_EQ(p["server_url"], VoxEndpoints::tipsService());
    EXPECT_EQ(p.count("junk"), 0u);
    EXPECT_TRUE(CommonUtility::parseInitParam("").empty());
}

TEST_F(UtilitiesTest, ConfigurationStringsFillDefaultsAndNeedAnAppId) {
    const std::string id = vox_uniqueDeviceIdentifier();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id, vox_uniqueDeviceIdentifier());  // stable within one home
    // With only appid given, usr falls back to the device identifier and timeout to 20000; the
    // whole text is compared, so item order counts too.
    EXPECT_EQ(*CommonUtility::buildConfigString("appid=y"), "auth=1,devid=" + id +
                                                                ",appid=y,server_url=" + VoxEndpoints::speechService() +
                                                                ",usr=" + id + ",timeout=20000");
    EXPECT_FALSE(CommonUtility::buildConfigString("usr=a,timeout=5"));

    // The bridge's longer string keeps the given items in their order.
    std::string bridge = ASRClientEngine::buildConfigString("server_url=http://s/index.htm,junk=2,appid=abc");
    const std::string tail = ",server_url=http://s/index.htm,appid=abc,usr=" + id + ",timeout=20000";
    // Without this stop, a shorter bridge would wrap the unsigned subtraction below and substr
    // would throw instead of reporting a failed check.
    ASSERT_GE(bridge.size(), tail.size());
    EXPECT_EQ(bridge.substr(bridge.size() - tail.size()), tail);
    EXPECT_EQ(bridge.rfind("auth=1,devid=" + id + ",os.system=", 0), 0u);
    EXPECT_NE(bridge.find(",os.resolution=640*960,"), std::string::npos);
    EXPECT_EQ(ASRClientEngine::buildConfigString("server_url=x"), "");
}

TEST_F(UtilitiesTest, SessionParametersByEngine) {
    // param and grammar go in; params and grammarList are expected out. vad_eos=700 comes out as
    // both vad_speech_tail=700 and eos=700, and bogus is dropped. At 8000 the keyword engine
    // switches to aue=speex and rate=8000, while asr keeps speex-wb and rate=16000.
    struct Case {
        const char* engine;
        const char* param;
        const char* grammar;
        int rate;
        const char* params;
        const char* grammarList;
    } cases[] = {
        {"sms", "", "", 16000, "ssm=1,aue=speex-wb;7,sub=iat,ent=sms16k", ""},
        {"sms", "", "", 8000, "ssm=1,aue=speex-wb;7,sub=iat,ent=sms8k", ""},
        {"sms", "vad_eos=700", "", 16000, "ssm=1,aue=speex-wb;7,sub=iat,ent=sms16k,vad_speech_tail=700,eos=700", ""},
        {"poi", "plain_result=1,asr_sch=1,bogus=2,search_area=x", "g", 16000,
         "ssm=1,aue=speex-wb;7,ent=poi16k,plr=1,sch=1,area=x", ""},
        {"asr", "", "g1", 8000, "aue=speex-wb;7,ssm=1,auf=audio/L16;rate=16000,rst=plain,sub=asr", "g1"},
        {"", "", "", 16000, "aue=speex-wb;7,ssm=1,auf=audio/L16;rate=16000,rst=plain,sub=asr", ""},
        {"keyword", "", "k", 16000, "aue=speex-wb;7,ssm=1,auf=audio/L16;rate=16000,rst=plain", "k"},
        {"keyword", "", "k", 8000, "aue=speex,ssm=1,auf=audio/L16;rate=8000,rst=plain", "k"},
        {"keywordupload", "a\nb", "k", 16000, "aue=speex-wb;7,ssm=1,auf=audio/L16;rate=16000,rst=plain", ""},
    };
    for (const auto& c : cases) {
        ASRClientEngine engine;
        engine.setEngine(c.engine, c.param, c.grammar);
        engine.setSampleRate(c.rate);
        // A text no row expects, so the check fails if sessionParams leaves its out argument
        // unwritten.
        std::string grammar = "?";
        EXPECT_EQ(engine.sessionParams(&grammar), c.params) << c.engine << " " << c.rate;
        EXPECT_EQ(grammar, c.grammarList) << c.engine;
    }
}

TEST_F(UtilitiesTest, ErrorTexts) {
    // Neighbouring codes matter here: 10703 has its own text while 10704 falls back to the
    // unknown-error one, as do 0, 99 and -5.
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, "发生未知错误"},         {99, "发生未知错误"},        {-5, "发生未知错误"},
        {100, "录音发生错误"},       {101, "没有检查到网络"},     {102, "网络连接超时"},
        {103, "没有匹配的结果"},     {105, "上传成功"},           {106, "上传失败"},
        {107, "上传被取消"},         {108, "无有效的文本信息"},   {109, "缺少应用程序ID"},
        {10118, "你好像没有说话哦"}, {10700, "无效的grammerID"},  {10703, "无效的grammerID"},
        {10704, "发生未知错误"},     {10709, "发生未知错误"},     {10710, "发生未知错误"},
        {10114, "网络连接超时"},     {10205, "网络连接发生异常"}, {10101, "内存不足"},
        {10403, "没有匹配的结果"},   {10108, "无效的参数"},       {10113, "未设置有效权限"},
        {10102, "读写文件错误"},     {11100, "没有检查到网络"},
    };
    for (const auto& c : cases) EXPECT_EQ(vox_error_description(c.code), c.text) << c.code;
    // 10710 and 10709 share one description but not one category, so the category can't be worked
    // out from the text.
    EXPECT_EQ(vox_error_category(10710), 24);
    EXPECT_EQ(vox_error_category(10709), 8);
    EXPECT_EQ(vox_error_category_text(11), "您好像没有说话哦");
    EXPECT_FALSE(vox_stringFromMD5(""));
    EXPECT_EQ(*vox_stringFromMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
