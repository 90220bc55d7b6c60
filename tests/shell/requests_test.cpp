// Community server requests: decoding, the reply-judging rules, paging, the
// login state, the silent login, and the busy indicator around a
// synchronous request.

#include <future>

#include "Classes/shell/splash_view_controller.h"
#include "platform/foundation/credential_store.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "tests/shell/shell_fixture.h"

namespace shelltest {
namespace {

using platform::Value;

// Checks the community requests layer by layer: raw reply text becomes JSON through JSONUtil,
// CommunityServer judges it or words a failure, and LoginState keeps or drops the session. Tests
// on RequestsTest get the fixture's local server, to which the string overlay points the endpoints
// they call, so requests really cross a socket. A reply must be routed before the call that needs
// it. Login tests also store a state first, because the silent login takes its name and password
// from LoginState.
NetBytes bytesOf(std::string_view s) { return NetBytes(s.begin(), s.end()); }

TEST(JSONUtilTest, AnalyStringTable) {
    EXPECT_FALSE(JSONUtil::analyString(std::nullopt));
    EXPECT_FALSE(JSONUtil::analyString(""));
    EXPECT_FALSE(JSONUtil::analyString(" \t "));
    EXPECT_FALSE(JSONUtil::analyString("not json"));
    // A bare array is accepted as JSON here. Turning it down for having no code is left to
    // isSuccess, whose table holds the same kind of reply.
    auto arr = JSONUtil::analyString("[1,2]");
    ASSERT_TRUE(arr);
    EXPECT_TRUE(arr->isArray());
    auto obj = JSONUtil::analyString("{\"code\":1}");
    ASSERT_TRUE(obj);
    EXPECT_EQ((*obj)["code"].intValue(), 1);
    EXPECT_EQ(JSONUtil::toJson(*obj), "{\"code\":1}");
}

TEST(JSONUtilTest, AnalyDataTriesTheEncodingsInTurn) {
    EXPECT_FALSE(JSONUtil::analyData(std::nullopt));
    EXPECT_FALSE(JSONUtil::analyData(NetBytes{}));
    auto utf8 = JSONUtil::analyData(bytesOf("{\"message\":\"杭州\"}"));
    ASSERT_TRUE(utf8);
    EXPECT_EQ((*utf8)["message"].asString(), "杭州");
    // Not UTF-8, but UTF-16 with its byte order mark.
    auto utf16 = platform::encode("{\"m\":\"é\"}", platform::Encoding::UTF16);
    ASSERT_TRUE(utf16);
    // The pointer-and-length bytes matter: UTF-16 text holds zero bytes, so anything that stopped
    // at the first zero would cut this reply short.
    auto decoded = JSONUtil::analyData(bytesOf(*utf16));
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)["m"].asString(), "é");
}

TEST(ReplyJudgingTest, CodeTable) {
    // Success means that code equals 1, as a number or as the string "1". A missing, null or
    // non-numeric code counts as failure, and so does a reply that is no object or did not decode
    // at all.
    struct Case {
        const char* reply;
        bool success;
    } cases[] = {
        {"{\"code\":1}", true}, {"{\"code\":\"1\"}", true}, {"{\"code\":0}", false}, {"{\"code\":2}", false},
        {"{}", false},          {"{\"code\":null}", false}, {"[1]", false},          {"{\"code\":\"abc\"}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommunityServer::isSuccess(JSONUtil::analyString(c.reply)), c.success) << c.reply;
    EXPECT_FALSE(CommunityServer::isSuccess(std::nullopt));
}

class RequestsTest : public ShellTest {};

TEST_F(RequestsTest, FailureMessageFallsBackToTheNetworkText) {
    std::string network = platform::Bundle::main().localizedString("ERR_NETWORK");
    // If the lookup merely handed the key back, the table below would compare keys with keys and
    // prove nothing, so the test stops here.
    ASSERT_NE(network, "ERR_NETWORK");
    // A message wins only when it has visible text. Empty, blank, null and absent messages all
    // give the network text, so the user is not shown an empty panel.
    struct Case {
        const char* reply;
        std::string shown;
    } cases[] = {
        {"{\"code\":0,\"message\":\"名称已存在\"}", "名称已存在"},
        {"{\"code\":0,\"message\":\"\"}", network},
        {"{\"code\":0,\"message\":\"  \"}", network},
        {"{\"code\":0}", network},
        {"{\"code\":0,\"message\":null}", network},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommunityServer::failureMessage(JSONUtil::analyString(c.reply)), c.shown) << c.reply;
    // With no reply at all there is no message to read, and the key given as second argument
    // selects the text instead of ERR_NETWORK.
    EXPECT_EQ(CommunityServer::failureMessage(std::nullopt, "ERR_FAILED"),
              platform::Bundle::main().localizedString("ERR_FAILED"));

    auto window = std::make_shared<platform::Window>();
    window->makeKeyAndVisible();
    CommunityServer::showFailure(JSONUtil::analyString("{\"code\":3,\"message\":\"\"}"));
    // The panel log is read only after the main loop has run dry, so a panel that was queued
    // rather than shown at once is counted too.
    drain();
    ASSERT_EQ(platform::panelLog().size(), 1u);
    const auto& rec = platform::panelLog().back();
    EXPECT_EQ(rec.title, "");
    EXPECT_EQ(rec.message, network);
    EXPECT_EQ(rec.buttons, std::vector<std::string>{"确定"});
}

TEST_F(RequestsTest, EndpointAddressesComeFromTheStringTable) {
    // writeOverlay drops the first four characters of a key to build its path, so URL_login
    // becomes /api/login on the local server.
    EXPECT_EQ(CommunityServer::urlString("URL_login"), server_.url("/api/login"));
    platform::Bundle::main().clearStringsOverlay();
    // The bundle's own addresses never resolve.
    EXPECT_EQ(CommunityServer::url("URL_login")->host(), "community.invalid");
    for (const char* key : {"URL_getCityNumber", "URL_GetRecommonApp", "URL_advise", "URL_UPLOADPHONEBOOK"})
        EXPECT_EQ(CommunityServer::url(key)->host(), "community.invalid") << key;
}

TEST_F(RequestsTest, PasswordAndSessionLiveInTheCredentialStore) {
    LoginState::store("session-1", "42", "ann", std::string("secret-pw"));
    EXPECT_TRUE(LoginState::isLoggedIn());
    EXPECT_EQ(LoginState::sid(), "session-1");
    EXPECT_EQ(LoginState::password(), "secret-pw");
    // Reads the raw preferences file instead of asking LoginState, since only the bytes on disk
    // show that neither the password nor the session id was written there.
    auto defaults = platform::readFile(platform::UserDefaults::standard().path());
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->find("secret-pw"), std::string::npos);
    EXPECT_EQ(defaults->find("session-1"), std::string::npos);
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("password").isNull());

    // A restarted process reads the same state.
    testsupport::TempHome::resetSingletons();
    writeOverlay();
    EXPECT_EQ(LoginState::username(), "ann");
    EXPECT_EQ(LoginState::password(), "secret-pw");

    LoginState::clear();
    EXPECT_FALSE(LoginState::isLoggedIn());
    EXPECT_EQ(LoginState::password(), "");
    EXPECT_EQ(LoginState::username(), "");
}

TEST_F(RequestsTest, SilentLoginReplyTable) {
    // Login needs code 1 together with both sid and userid; lacking either one counts as a
    // refusal. A numeric userid is kept as text, so 42 is read back as "42".
    struct Case {
        std::string name;
        fakes::FakeReply reply;
        bool loggedIn;
        std::string uid;
    } cases[] = {
        {"number code", fakes::FakeReply::text("{\"code\":1,\"sid\":\"s1\",\"userid\":42}"), true, "42"},
        {"string code", fakes::FakeReply::text("{\"code\":\"1\",\"sid\":\"s1\",\"userid\":\"u7\"}"), true, "u7"},
        {"refused", fakes::FakeReply::text("{\"code\":0,\"message\":\"bad\"}"), false, ""},
        {"no sid", fakes::FakeReply::text("{\"code\":1,\"userid\":42}"), false, ""},
        {"no userid", fakes::FakeReply::text("{\"code\":1,\"sid\":\"s1\"}"), false, ""},
        {"server error page", fakes::FakeReply::text("<html>oops</html>", 500), false, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts logged in as "old". A failing row therefore proves that the earlier
        // session was removed, not merely that no new one was made.
        LoginState::store("old", "1", "ann", std::string("pw"));
        server_.route("/api/login", c.reply);
        // The server keeps counting across the rows, so each row compares with its own starting
        // count and expects exactly one more request.
        size_t before = server_.requestCount();
        platform::LogCapture log;
        auto splash = std::make_shared<SplashViewController>();
        splash->login();
        ASSERT_EQ(server_.requestCount(), before + 1);
        auto sent = server_.requests().back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.body, "username=ann&password=pw");
        EXPECT_EQ(LoginState::isLoggedIn(), c.loggedIn);
        EXPECT_EQ(LoginState::uid(), c.uid);
        // A refused login also wipes the stored password, so a later silent login has nothing to
        // send.
        EXPECT_EQ(LoginState::password(), c.loggedIn ? "pw" : "");
        // The password travels in the request body only; no line logged during the login may
        // contain it.
        for (const auto& line : log.lines()) EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    }
}

TEST_F(RequestsTest, SilentLoginTransportFailureLogsOut) {
    LoginState::store("old", "1", "ann", std::string("pw"));
    fakes::FakeReply r;
    // The connection closes with no answer, so there is no code to judge. The outcome is the same
    // as for a refusal: the whole login state is cleared.
    r.action = fakes::FakeReply::Action::CloseWithoutReply;
    server_.route("/api/login", r);
    std::make_shared<SplashViewController>()->login();
    EXPECT_FALSE(LoginState::isLoggedIn());
    EXPECT_EQ(LoginState::username(), "");
}

TEST_F(RequestsTest, SilentLoginWithoutPasswordSendsNothing) {
    // A login through another service stores no password.
    LoginState::store("s9", "9", "ann", std::nullopt);
    // Without a password no request goes out, and the existing session must survive. Treating this
    // case as a failed login would log such users out.
    std::make_shared<SplashViewController>()->login();
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_EQ(LoginState::sid(), "s9");
    EXPECT_TRUE(LoginState::isLoggedIn());
}

TEST_F(RequestsTest, SendFormPostsTheFieldsInOrderAndGoesAsGetWithoutAny) {
    server_.route("/api/searchStores", fakes::FakeReply::text("{\"code\":1,\"totalNum\":3}"));
    // The key b appears twice on purpose: fields are sent as an ordered list, so a map in their
    // place would lose one value or change the order.
    auto reply = CommunityServer::sendForm("URL_searchStores", {{"b", Value("x")}, {"a", Value(2)}, {"b", Value(3)}});
    EXPECT_TRUE(CommunityServer::isSuccess(reply));
    ASSERT_EQ(server_.requestCount(), 1u);
    EXPECT_EQ(server_.requests().back().method, "POST");
    EXPECT_EQ(server_.requests().back().body, "b=x&a=2&b=3");
    EXPECT_FALSE(BPActivityIndicator::exists());

    EXPECT_TRUE(CommunityServer::isSuccess(CommunityServer::sendForm("URL_searchStores", {}, false)));
    ASSERT_EQ(server_.requestCount(), 2u);
    EXPECT_EQ(server_.requests().back().method, "GET");
    EXPECT_EQ(server_.requests().back().body, "");

    server_.route("/api/searchStores", fakes::FakeReply::text("<html>oops</html>", 500));
    // An error page is not JSON, so sendForm returns no reply at all rather than one that fails
    // isSuccess.
    EXPECT_FALSE(CommunityServer::sendForm("URL_searchStores", {{"a", Value(1)}}));
}

TEST_F(RequestsTest, BusyIndicatorShowsWhileTheMainThreadWaitsInASynchronousRequest) {
    auto window = std::make_shared<platform::Window>();
    window->makeKeyAndVisible();
    std::promise<void> seen;
    // The shared future can be copied, so the handler that captures it can be copied as well.
    auto seenFuture = seen.get_future().share();
    server_.route("/api/searchStores", [seenFuture](const fakes::RecordedRequest&) {
        // Answer only once the main thread has looked at the screen.
        seenFuture.wait_for(std::chrono::seconds(10));
        return fakes::FakeReply::text("{\"code\":1,\"totalNum\":0}");
    });

    auto indicator = BPActivityIndicator::currentIndicator();
    indicator->displayActivity(std::nullopt);
    bool visibleDuringWait = false;
    // Queued behind the showing, in the request's own waiting mode.
    platform::RunLoop::main().perform(
        [&] {
            visibleDuringWait = indicator->window() == window && indicator->alpha() == 1;
            seen.set_value();
        },
        {NetHTTPRequestRunLoopMode});
    auto request = CommunityServer::formRequest("URL_searchStores");
    request->setPostValue(Value(1), "pageoffset");
    request->startSynchronous();
    indicator->hide();
    EXPECT_TRUE(visibleDuringWait);
    EXPECT_TRUE(CommunityServer::isSuccess(JSONUtil::analyData(request->responseData())));
    EXPECT_FALSE(BPActivityIndicator::exists());
    // The local pointer still reaches the indicator after exists() has turned false, which lets
    // the test check that it also left its window.
    EXPECT_EQ(indicator->superview(), nullptr);
}

}  // namespace
}  // namespace shelltest
