#include "Classes/account/social/quill_request.h"

#include <gtest/gtest.h>

#include "net/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/text.h"

namespace {

using platform::Value;

TEST(QuillRequest, QueriesEncodeValuesButNotKeys) {
    // The "?" is added even with no parameters, and a URL that already has one is continued with
    // "&". In values a space becomes %20, not "+", and 羽, the UTF-8 bytes E7 BE BD, becomes
    // %E7%BE%BD. The key k&y goes in as it stands, and data values are left out.
    struct Case {
        std::string url;
        Value params;
        std::string expected;
    } cases[] = {
        {"http://q/api", Value::dictionary(), "http://q/api?"},
        {"http://q/api?x=1", Value::dictionary({{"a", "b"}}), "http://q/api?x=1&a=b"},
        {"http://q/api", Value::dictionary({{"k&y", "a&b=c/d+e f"}, {"n", "羽"}, {"safe", "-._~Az09"}}),
         "http://q/api?k&y=a%26b%3Dc%2Fd%2Be%20f&n=%E7%BE%BD&safe=-._~Az09"},
        {"http://q/api", Value::dictionary({{"pic", Value::data("\x89PNG", 4)}, {"t", "1"}}), "http://q/api?t=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuillRequest::serializeURL(c.url, c.params), c.expected);

    platform::LogCapture log;
    QuillRequest::serializeURL("http://q/api", Value::dictionary({{"pic", Value::data("x", 1)}}), "GET");
    EXPECT_TRUE(log.contains("can not use GET to upload a file"));
}

TEST(QuillRequest, BodiesAreWellFormed) {
    // The data value stands between the two texts here but comes last in the expected body: text
    // parts are written first.
    auto params = Value::dictionary({{"title", "春 & 秋"}, {"pic", Value::data("\x01\x02", 2)}, {"n", "2"}});
    auto r = QuillRequest::getRequestWithParams(params, "POST", {}, "http://q/photo/upload_pic");
    auto form = QuillRequest::getRequestWithParams(Value::dictionary({{"title", "春 & 秋"}, {"n", 2}}), "POST", {},
                                                   "http://q/share/add_share");
    EXPECT_EQ(form->generateOtherPostBody(), "title=%E6%98%A5%20%26%20%E7%A7%8B&n=2");
    const std::string b = QuillRequest::kBoundary;
    // Each part opens with "--" and the boundary, and the closing boundary has "--" after it too.
    // Text is raw UTF-8 here, while the form body above percent-encodes it; the data part uses its
    // key as the file name as well.
    EXPECT_EQ(r->generatePostBody(), "--" + b +
                                         "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n春 & 秋\r\n--" + b +
                                         "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n2\r\n--" + b +
                                         "\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"pic\"\r\n"
                                         "Content-Type: content/unknown\r\n\r\n\x01\x02\r\n--" +
                                         b + "--\r\n");
    auto empty = QuillRequest::getRequestWithParams(Value::dictionary(), "POST", {}, "http://q/upload_pic");
    EXPECT_EQ(empty->generatePostBody(), "--" + b + "--\r\n");
}

TEST(QuillRequest, RepliesFollowTheServiceErrorConventions) {
    std::string gb = *platform::encode(R"({"nickname":"羽毛"})", platform::Encoding::GB18030);
    // An "error" member gives the general code 10000 whatever its own number, while "error_code"
    // becomes the code even as a string: "100030" gives 100030. The HTML page yields neither a
    // value nor an error, so a caller has to allow for both being absent.
    struct Case {
        std::string reply;
        long errorCode;      // 0: no error
        std::string result;  // description of the value, "" for nothing
    } cases[] = {
        {"true", 0, R"({"result":"true"})"},
        {"false", 10000, ""},
        {R"({"error":100016})", 10000, ""},
        {R"({"error_code":"100030","error_msg":"x"})", 100030, ""},
        {R"({"error_msg":"x"})", 10000, ""},
        {R"({"error_reason":"x"})", 10000, ""},
        {R"([1,2])", 0, "[1,2]"},
        {"<html>busy</html>", 0, ""},
        {R"({"ret":0,"nickname":"n"})", 0, R"({"ret":0,"nickname":"n"})"},
        {gb, 0, R"({"nickname":"羽毛"})"},
    };
    for (const auto& c : cases) {
        std::optional<QuillError> error;
        auto result = QuillRequest::parseJsonResponse(c.reply, &error);
        EXPECT_EQ(error ? error->code : 0, c.errorCode) << c.reply;
        if (error) {
            EXPECT_EQ(error->domain, "quillErrDomain");
        }
        EXPECT_EQ(result ? *JSONRepresentation(*result) : "", c.result) << c.reply;
    }
}

TEST(APIBase, SequenceNumbersAndResponses) {
    std::vector<APIResponse> got;
    auto first = std::make_shared<APIBase>([&](const APIResponse& r) { got.push_back(r); }, "GET");
    auto second = std::make_shared<APIBase>(nullptr, "GET");
    auto third = std::make_shared<APIBase>(nullptr, "POST");
    // Other tests in the same program may have drawn numbers already, so the first is checked only
    // against a lower bound and the others by their distance from it.
    EXPECT_GE(first->seq(), 1000);
    EXPECT_EQ(second->seq(), first->seq() + 1);
    EXPECT_EQ(third->seq(), first->seq() + 2);

    auto req = QuillRequest::getRequestWithParams(Value::dictionary(), "GET", first, "http://q/");
    // The request is never sent; its callbacks are called by hand. The dictionary with a member
    // succeeds, while the empty dictionary, the array and the bytes that follow all give return
    // code 1.
    first->requestDidLoad(*req, Value::dictionary({{"nickname", "n"}}), R"({"nickname":"n"})");
    first->requestDidLoad(*req, Value::dictionary(), "{}");
    first->requestDidLoad(*req, Value::array({1}), "[1]");
    std::string gbText = *platform::encode("服务", platform::Encoding::GB18030);
    first->requestDidLoad(*req, Value(platform::Bytes(gbText.begin(), gbText.end())), gbText);
    first->requestDidFailWithError(*req, QuillRequest::formError(100030, Value::dictionary()));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].retCode, 0);
    EXPECT_EQ(got[0].jsonResponse["nickname"].asString(), "n");
    EXPECT_EQ(got[0].seq, first->seq());
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(got[i].retCode, 1);
        EXPECT_EQ(got[i].errorMsg, "服务器返回内容不正确");
    }
    EXPECT_EQ(got[3].message, "服务") << "a GB18030 reply still becomes the message";
    EXPECT_EQ(got[4].retCode, 1);
    EXPECT_EQ(got[4].errorMsg, "The operation couldn’t be completed. (quillErrDomain error 100030.)");
}

TEST(QuillRequest, SecretsAndIdentityAreRedactedForTheLog) {
    // Taken from redact() itself, so the mask's wording can change freely. The same mask is
    // expected for each hidden value, so it may not depend on what it hides.
    const std::string r = platform::redact("x");
    // Parameters are masked after "#" as well as after "?", and names are compared decoded:
    // access%5Ftoken is access_token, yet keeps its spelling in the output. oauth_consumer_key and
    // format stay readable.
    struct Case {
        std::string text, logged;
    } urls[] = {
        {"http://q/me?access_token=SECRET&format=json", "http://q/me?access_token=" + r + "&format=json"},
        {"x#access_token=SECRET", "x#access_token=" + r},
        {"http://q/u?openid=OID&oauth_consumer_key=804173#nickname=N",
         "http://q/u?openid=" + r + "&oauth_consumer_key=804173#nickname=" + r},
        {"http://q/u?access%5Ftoken=SECRET", "http://q/u?access%5Ftoken=" + r},
        {"http://q/plain", "http://q/plain"},
    };
    for (const auto& c : urls) EXPECT_EQ(quillRedactURL(c.text), c.logged) << c.text;

    // Replies are parsed, so spacing, nesting and the script wrapper hide nothing.
    for (std::string reply : {std::string(R"({"access_token" : "SECRET", "openid":"OID"})"),
                              std::string(R"({"data":[{"nickname":"SECRET"}],"refresh_token":"OID"})"),
                              std::string("callback( {\"client_id\":\"804173\",\"openid\":\"OID\"} );\n"),
                              std::string("access_token=SECRET&openid=OID")}) {
        std::string logged = quillRedactReply(reply);
        EXPECT_EQ(logged.find("SECRET"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("OID"), std::string::npos) << logged;
    }
    EXPECT_EQ(quillRedactReply(R"({"ret":0,"msg":"ok"})"), R"({"ret":0,"msg":"ok"})");

    // What a parsed reply writes to the device log.
    platform::LogCapture capture;
    std::optional<QuillError> error;
    QuillRequest::parseJsonResponse(R"({"ret":0, "nickname" : "小鹿", "openid" :"OID"})", &error);
    EXPECT_FALSE(capture.contains("小鹿"));
    EXPECT_FALSE(capture.contains("OID"));
    // The other members still reach the log, so dropping the whole reply would not pass.
    EXPECT_TRUE(capture.contains("\"ret\":0"));
}

}  // namespace
