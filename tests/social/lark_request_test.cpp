/*
 * Checks how a request is written out and how its reply is read back. The form tests build
 * requests without connecting them and compare URL, body and headers as exact text, while the
 * reply table feeds parseJSONData directly. The last test connects to the local service through
 * LarkTest and turns the run loop until the recorder's journal shows the outcome.
 */
#include "Classes/account/social/lk_request.h"

#include <gtest/gtest.h>

#include "lark_fixture.h"

namespace {

// The expected URLs and bodies below rely on the entries keeping the order in which they are
// given.
platform::Value dict(std::initializer_list<platform::Value::Entry> entries) {
    return platform::Value::dictionary(entries);
}

// Clearing the journal does not reset error and result, which keep the values of an earlier
// exchange. Check the journal first to know that they belong to the current one.
class RequestRecorder : public LKRequestDelegate {
public:
    std::vector<std::string> journal;
    std::optional<LKError> error;
    platform::Value result;
    void requestDidReceiveResponse(LKRequest&, const platform::URLResponse&) override { journal.push_back("response"); }
    void requestDidReceiveRawData(LKRequest&, const std::string&) override { journal.push_back("raw"); }
    void requestDidFailWithError(LKRequest&, const LKError& e) override {
        journal.push_back("failed");
        error = e;
    }
    void requestDidFinishLoadingWithResult(LKRequest&, const platform::Value& r) override {
        journal.push_back("finished");
        result = r;
    }
};

TEST(LarkRequestFormTest, QueriesAndFormsCarryTheTextParameters) {
    auto params = dict({{"access_token", "2.00a b"}, {"uid", "1865"}, {"count", 5}});
    EXPECT_EQ(LKRequest::serializeURL("http://h/2/users/show.json", params, "GET"),
              "http://h/2/users/show.json?access_token=2.00a%20b&uid=1865")
        << "in the dictionary's order; a number is left out";
    // An address that already has a query is continued with an ampersand, not with a second
    // question mark.
    EXPECT_EQ(LKRequest::serializeURL("http://h/x?a=1", dict({{"b", "2"}}), "GET"), "http://h/x?a=1&b=2");
    // For POST the address stays bare, because the parameters travel in the body.
    EXPECT_EQ(LKRequest::serializeURL("http://h/x", params, "POST"), "http://h/x");

    auto form = LKRequest::requestWithURL("http://h/oauth2/access_token", "POST",
                                          dict({{"client_id", "k"}, {"redirect_uri", "http://"}}), LKRequest::kPostForm,
                                          platform::Value(), {});
    auto request = form->platformRequest();
    EXPECT_EQ(request.url, "http://h/oauth2/access_token");
    EXPECT_EQ(request.body, "client_id=k&redirect_uri=http%3A%2F%2F");
    EXPECT_EQ(request.timeoutInterval, 180);

    auto get = LKRequest::requestWithAccessToken("T", "http://h/2/users/show.json", "GET", dict({{"uid", "7"}}),
                                                 LKRequest::kPostNone, platform::Value(), {});
    // The token is added after the caller's own parameters, so uid comes first.
    EXPECT_EQ(get->platformRequest().url, "http://h/2/users/show.json?uid=7&access_token=T");
    EXPECT_TRUE(get->platformRequest().body.empty());
}

TEST(LarkRequestFormTest, MultipartBodyIsDelimitedAndClosedOnce) {
    const std::string b = LKRequest::kBoundary;
    auto picture = platform::Image::fromPixels(1, 1, {255, 0, 0, 255});
    // The number 3 does appear in a multipart body, unlike the count that the query above leaves
    // out.
    auto upload =
        LKRequest::requestWithURL("http://h/2/statuses/upload.json", "POST", dict({{"status", "好店"}, {"count", 3}}),
                                  LKRequest::kPostMultipart, platform::Value(), {}, {{"pic", picture}});
    // The picture is encoded a second time here, so the comparison needs the encoder to give the
    // same bytes for the same pixels.
    auto png = platform::imagePNGRepresentation(*picture);
    ASSERT_TRUE(png);
    // Each part opens with two hyphens and the boundary. Only the end mark also has two hyphens
    // after it, and it comes once however many parts there are. The text goes in as raw UTF-8,
    // without percent escapes, and the file follows the parameters.
    EXPECT_EQ(upload->postBody(), "--" + b + "\r\nContent-Disposition: form-data; name=\"status\"\r\n\r\n好店\r\n--" +
                                      b + "\r\nContent-Disposition: form-data; name=\"count\"\r\n\r\n3\r\n--" + b +
                                      "\r\nContent-Disposition: form-data; name=\"pic\"; filename=\"file.png\"\r\n"
                                      "Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                                      std::string(png->begin(), png->end()) + "\r\n--" + b + "--\r\n");
    auto headers = upload->platformRequest().headers;
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].second, "multipart/form-data; boundary=" + b);

    // Without a file the body still closes; a caller's Content-Type replaces the multipart one.
    auto textOnly = LKRequest::requestWithURL("http://h/x", "POST", dict({{"status", "s"}}), LKRequest::kPostMultipart,
                                              dict({{"Content-Type", "text/plain"}, {"X-Extra", "1"}}), {});
    EXPECT_EQ(textOnly->postBody(),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"status\"\r\n\r\ns\r\n--" + b + "--\r\n");
    auto h = textOnly->platformRequest().headers;
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"Content-Type", "text/plain"}));
    EXPECT_EQ(h[1], (std::pair<std::string, std::string>{"X-Extra", "1"}));
}

TEST(LarkRequestFormTest, ReplyTable) {
    // An error_code of 200 still counts as success, and the text "21332" is a failure just like a
    // number. Replies that cannot be read as JSON give 101: markup, an empty body, and a string
    // holding the byte 0xFF, which is not valid UTF-8.
    struct Case {
        std::string reply;
        long code;  // 0: delivered
        std::string codeKey;
    } cases[] = {
        {R"({"id":1})", 0, ""},
        {R"([1,2])", 0, ""},
        {R"({"error_code":200,"id":1})", 0, ""},
        {R"({"error_code":21327,"error":"expired_token"})", 100, ""},
        {R"({"error_code":"21332"})", 100, ""},
        {"<html>busy</html>", 101, "200"},
        {"", 101, "200"},
        {"{\"name\":\"\xff\"}", 101, "200"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so that an error from one row cannot pass for the error of the
        // next.
        std::optional<LKError> error;
        auto parsed = LKRequest::parseJSONData(c.reply, &error);
        if (c.code == 0) {
            EXPECT_FALSE(error) << c.reply;
            EXPECT_TRUE(parsed) << c.reply;
            continue;
        }
        ASSERT_TRUE(error) << c.reply;
        EXPECT_EQ(error->domain, "LarkSDKErrorDomain");
        EXPECT_EQ(error->code, c.code) << c.reply;
        // A refused reply must still hand back its parsed object next to the error, since parsed
        // is dereferenced here.
        if (c.code == 100) {
            EXPECT_EQ(error->userInfo, *parsed) << "the reply object is the user information";
        }
        if (!c.codeKey.empty()) {
            EXPECT_EQ(error->userInfo["LarkSDKErrorCodeKey"].asString(), c.codeKey);
        }
    }
}

class LarkRequestTest : public LarkTest {};

// Sends four requests one after another into the same recorder: a success, a refusal, a failed
// connection and a disconnect. The journal is emptied between them because the waits look only at
// its size.
TEST_F(LarkRequestTest, ExchangesWithTheServiceAndReportsEachOutcomeOnce) {
    auto rec = std::make_shared<RequestRecorder>();
    const auto& o = service_->options();
    auto show = LKRequest::requestWithAccessToken(o.token, service_->apiBase() + "2/users/show.json", "GET",
                                                  dict({{"uid", o.uid}}), LKRequest::kPostNone, platform::Value(), rec);
    show->connect();
    // The wait covers the response, the raw data and the final word.
    ASSERT_TRUE(runUntil([&] { return rec->journal.size() == 3; }));
    EXPECT_EQ(rec->journal, (std::vector<std::string>{"response", "raw", "finished"}));
    EXPECT_EQ(rec->result["screen_name"].asString(), o.screenName);
    EXPECT_FALSE(show->isConnected());

    // The service refuses a wrong token with its error object.
    auto refused = LKRequest::requestWithAccessToken("wrong", service_->apiBase() + "2/users/show.json", "GET",
                                                     dict({{"uid", o.uid}}), 0, platform::Value(), rec);
    rec->journal.clear();
    refused->connect();
    ASSERT_TRUE(runUntil([&] { return rec->journal.size() == 3; }));
    // There are three entries again: the refusal is known only once the reply has been read, so
    // "failed" takes the last place, where a success has "finished".
    EXPECT_EQ(rec->journal.back(), "failed");
    // 100 is the code given to a reply that carries an error_code, and the service's own number,
    // here 21332, stays in the user information.
    EXPECT_EQ(rec->error->code, 100);
    EXPECT_EQ(rec->error->userInfo["error_code"].intValue(), 21332);

    // Nobody answers: the transport's error.
    auto unreachable = LKRequest::requestWithURL("http://127.0.0.1:1/x", "GET", dict({}), 0, platform::Value(), rec);
    rec->journal.clear();
    unreachable->connect();
    ASSERT_TRUE(runUntil([&] { return !rec->journal.empty(); }));
    // With no reply there is no response or raw data to report, so the failure stands alone.
    EXPECT_EQ(rec->journal, std::vector<std::string>{"failed"});
    // The domain is what tells a transport failure from an error found in a reply.
    EXPECT_NE(rec->error->domain, "LarkSDKErrorDomain");

    // A disconnected request reports nothing.
    auto quiet = LKRequest::requestWithAccessToken(o.token, service_->apiBase() + "2/users/show.json", "GET",
                                                   dict({{"uid", o.uid}}), 0, platform::Value(), rec);
    rec->journal.clear();
    quiet->connect();
    quiet->disconnect();
    // Silence cannot be awaited with a condition, so the loop runs for a fixed 0.2 seconds to give
    // a late callback the chance to show up.
    platform::RunLoop::main().runFor(platform::fromSeconds(0.2));
    EXPECT_TRUE(rec->journal.empty());
}

}  // namespace
