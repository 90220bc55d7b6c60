/*
 * Follows a sign-in from the authorisation page over the token request to the stored credentials,
 * and then the API calls made with them. The first two tests feed the page and the token step by
 * hand and read the outcome from small recorders. The others run a whole engine against the
 * fixture's fake service: the engine shows the page, trades the code for a token, stores it and
 * reports to rec_, whose journal lists the callbacks in order. Since most steps finish on the run
 * loop, these tests wait with runUntil for a journal entry before they check results.
 */
#include "Classes/account/social/lk_engine.h"

#include <gtest/gtest.h>

#include "Classes/account/social/keychain_utils.h"
#include "lark_fixture.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/credential_store.h"
#include "platform/foundation/log.h"

namespace {

using fakes::LarkScenario;

// Has to match the name the engine stores under, which contains the client id 3917460285 sent in
// the requests. With another name stored() would find nothing.
const std::string kLarkService = "LK_3917460285_LarkServiceName";

// Reads past the engine, so a test can tell what was really saved from what an engine merely holds
// in memory.
std::optional<std::string> stored(const std::string& account) {
    return KeychainUtils::getPasswordForUsername(account, kLarkService);
}

// Folds both callbacks into one text. An outcome that stays empty means that neither was called,
// which is what the rows that go on loading expect.
class PageRecorder : public LKAuthorizeWebViewDelegate {
public:
    std::string outcome;
    void authorizeWebViewDidReceiveAuthorizeCode(LKAuthorizeWebView&, const std::string& code) override {
        outcome = "code " + code;
    }
    void authorizeWebViewDidNotAuthorize(LKAuthorizeWebView&, const platform::Value& params) override {
        outcome = "refused " + params["error_code"].stringValue();
    }
};

// Writes a success as token/uid/expiry, such as T/9/3600, with none for a missing expiry, and a
// failure as the error code followed by the service-level code from userInfo, such as failed 101
// 203.
class AuthorizeRecorder : public LKAuthorizeDelegate {
public:
    std::string outcome;
    void authorizeDidSucceedWithAccessToken(LKAuthorize&, const std::string& token, const std::string& uid,
                                            std::optional<int64_t> expiresIn) override {
        outcome = token + "/" + uid + "/" + (expiresIn ? std::to_string(*expiresIn) : "none");
    }
    void authorizeDidFailWithError(LKAuthorize&, const LKError& e) override {
        outcome = "failed " + std::to_string(e.code) + " " + e.userInfo["LarkSDKErrorCodeKey"].stringValue();
    }
};

TEST(LarkPageTest, OnlyTheRedirectAddressYieldsACodeTakenByName) {
    struct Case {
        std::string redirectURI, url;
        bool loads;
        std::string outcome;
    } cases[] = {
        {"http://", "http://?code=abc", false, "code abc"},
        {"http://", "http://?state=1&code=abc&x=2", false, "code abc"},
        {"http://", "http://?code=a%20b", false, "code a b"},
        {"http://", "http://#code=abc", false, "code abc"},
        {"http://", "HTTP://?code=abc", false, "code abc"},
        {"http://", "http://?error_code=21330&error=access_denied", false, "refused 21330"},
        {"http://", "http://?error_code=21322&code=abc", false, "refused 21322"},
        {"http://", "http://?foo=1", false, "refused "},
        {"http://", "http://evil.example/?code=abc", true, ""},
        {"http://", "http://127.0.0.1:5/oauth2/authorize?response_type=code&error_code=1", true, ""},
        {"https://app.example/cb", "https://APP.example/cb?code=z", false, "code z"},
        {"https://app.example/cb", "https://app.example/cb/more?code=z", true, ""},
        {"https://app.example/cb", "https://app.example:8443/cb?code=z", true, ""},
        {"https://app.example", "https://app.example/?code=z", false, "code z"},
    };
    for (const auto& c : cases) {
        // A page remembers that it has finished, so each row needs a new one.
        auto page = LKAuthorizeWebView::create();
        auto rec = std::make_shared<PageRecorder>();
        page->setDelegate(rec);
        page->setRedirectURI(c.redirectURI);
        EXPECT_EQ(page->shouldStartLoadWithRequest(*page->webView(), c.url, platform::WebNavigationType::Other),
                  c.loads)
            << c.url;
        EXPECT_EQ(rec->outcome, c.outcome) << c.url;
        // Finished goes together with the stopped load: an ordinary address leaves the page open
        // for the redirect still to come.
        EXPECT_EQ(page->isFinished(), !c.loads) << c.url;
    }
}

TEST(LarkPageTest, TokenReplyTable) {
    using platform::Value;
    struct Case {
        const char* what;
        Value reply;
        std::string outcome;
    } cases[] = {
        {"whole", Value::dictionary({{"access_token", "T"}, {"uid", "9"}, {"expires_in", 3600}}), "T/9/3600"},
        {"no expiry", Value::dictionary({{"access_token", "T"}, {"uid", "9"}}), "T/9/none"},
        {"numeric uid, text expiry", Value::dictionary({{"access_token", "T"}, {"uid", 9}, {"expires_in", "60"}}),
         "T/9/60"},
        {"no uid", Value::dictionary({{"access_token", "T"}, {"expires_in", 1}}), "failed 101 203"},
        {"no token", Value::dictionary({{"uid", "9"}}), "failed 101 203"},
        {"empty token", Value::dictionary({{"access_token", ""}, {"uid", "9"}}), "failed 101 203"},
        {"array", Value::array({"T", "9"}), "failed 101 203"},
    };
    // A token and a uid are both required, and an empty token counts as missing. Types are
    // lenient: the number 9 becomes the text 9, and the text 60 becomes the number 60. A missing
    // expiry is passed on as missing, not as 0.
    for (const auto& c : cases) {
        auto authorize = LKAuthorize::create("k", "s");
        auto rec = std::make_shared<AuthorizeRecorder>();
        authorize->setDelegate(rec);
        auto request = LKRequest::requestWithURL("http://h/", "POST", Value::dictionary(), 1, Value(), {});
        // Hands the reply straight to the callback, so the outcome depends on the table row and
        // not on any server.
        authorize->requestDidFinishLoadingWithResult(*request, c.reply);
        EXPECT_EQ(rec->outcome, c.outcome) << c.what;
    }
}

class LarkEngineTest : public LarkTest {};

TEST_F(LarkEngineTest, SignsInThroughThePageAndKeepsTheAuthorisation) {
    auto engine = makeEngine();
    EXPECT_FALSE(engine->isLoggedIn());
    engine->logIn();
    ASSERT_TRUE(shownPage());
    // The page loads, gets redirected and the token is fetched while the run loop turns; the first
    // journal entry marks the end of all that.
    ASSERT_TRUE(runUntil([&] { return !rec_->journal.empty(); }));
    EXPECT_EQ(rec_->joined(), "login");
    EXPECT_FALSE(shownPage()) << "the page is gone";
    const auto& o = service_->options();
    EXPECT_EQ(engine->accessToken(), o.token);
    EXPECT_EQ(engine->userID(), o.uid);
    EXPECT_TRUE(engine->isLoggedIn());

    auto reqs = service_->requests();
    ASSERT_EQ(reqs.size(), 2u) << "the redirect address is never contacted";
    // Compared as ordered lists, so a changed order of parameters fails the test as well as a
    // missing or additional one.
    std::vector<std::pair<std::string, std::string>> page = reqs[0].params, token = reqs[1].params;
    EXPECT_EQ(page, (std::vector<std::pair<std::string, std::string>>{{"client_id", "3917460285"},
                                                                      {"response_type", "code"},
                                                                      {"redirect_uri", "http://"},
                                                                      {"display", "mobile"}}));
    EXPECT_EQ(reqs[1].path, "/oauth2/access_token");
    EXPECT_EQ(reqs[1].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(token,
              (std::vector<std::pair<std::string, std::string>>{{"client_id", "3917460285"},
                                                                {"client_secret", "5fee80e7d6a67f0e804241c7be778fb8"},
                                                                {"grant_type", "authorization_code"},
                                                                {"redirect_uri", "http://"},
                                                                {"code", o.code}}));

    EXPECT_EQ(stored("LarkUserID"), o.uid);
    EXPECT_EQ(stored("LarkAccessToken"), o.token);
    ASSERT_TRUE(stored("LarkExpireTime"));
    // The expiry is stored as text with six decimals, the form that %lf gives.
    EXPECT_EQ(*stored("LarkExpireTime"), platform::formatText("%lf", engine->expireTime()));

    // A new engine (the next start) reads it back and can call the API at once.
    auto again = makeEngine();
    EXPECT_TRUE(again->isLoggedIn());
    // Compared with the stored text read back, not with the first engine's value, because six
    // decimals may not carry the full precision of the double.
    EXPECT_EQ(again->expireTime(), std::strtod(stored("LarkExpireTime")->c_str(), nullptr));
    auto params = platform::Value::dictionary({{"uid", o.uid}});
    again->loadRequestWithMethodName("users/show.json", "GET", params, 0, platform::Value());
    // Both engines report to the same recorder: the first entry is the login above, the second the
    // result of this request.
    ASSERT_TRUE(runUntil([&] { return rec_->journal.size() == 2; }));
    EXPECT_EQ(rec_->journal.back(), "result");
    EXPECT_EQ(rec_->results.back()["name"].asString(), o.name);
    // The caller passed only the uid, so the engine has to add the token itself.
    EXPECT_EQ(service_->requests().back().param("access_token"), o.token);

    again->logOut();
    EXPECT_EQ(rec_->journal.back(), "logout");
    EXPECT_FALSE(again->isLoggedIn());
    EXPECT_EQ(stored("LarkAccessToken"), std::nullopt);
}

TEST_F(LarkEngineTest, EveryFailedLoginReachesTheDelegateButTheUsersRefusal) {
    struct Case {
        LarkScenario scenario;
        std::string journal;
        long code;  // the error's code, -1: any transport error
    } cases[] = {
        {LarkScenario::Denied, "", 0},
        {LarkScenario::PageError, "login failed", 100},
        {LarkScenario::PageUnreachable, "login failed", -1},
        {LarkScenario::TokenError, "login failed", 100},
        {LarkScenario::TokenWithoutUid, "login failed", 101},
        {LarkScenario::TokenGarbage, "login failed", 101},
    };
    // An earlier authorisation that a failed login must leave alone.
    ASSERT_TRUE(KeychainUtils::storeUsername("LarkUserID", "old-user", kLarkService, true));
    // No expiry is stored along with these two, so the old authorisation does not expire and each
    // new engine starts out logged in.
    ASSERT_TRUE(KeychainUtils::storeUsername("LarkAccessToken", "old-token", kLarkService, true));
    for (const auto& c : cases) {
        // Example: for PageError the journal must read already,login failed; for Denied it must
        // stay at already, since the user's own refusal is not reported as a failure.
        service_->setScenario(c.scenario);
        rec_->journal.clear();
        rec_->errors.clear();
        auto engine = makeEngine();
        engine->logIn();
        ASSERT_TRUE(shownPage());
        // The stored authorisation counts as a login: the engine says so and authorises anew.
        const std::string expected = "already" + (c.journal.empty() ? "" : "," + c.journal);
        ASSERT_TRUE(runUntil([&] { return !shownPage() && rec_->joined() == expected; }))
            << static_cast<int>(c.scenario) << ": " << rec_->joined();
        // Keeps the loop turning a little longer, so that a second or late callback would still be
        // caught. For Denied this is the only way to see that nothing follows.
        platform::RunLoop::main().runFor(platform::fromSeconds(0.05));
        EXPECT_EQ(rec_->joined(), expected) << static_cast<int>(c.scenario);
        EXPECT_FALSE(shownPage()) << static_cast<int>(c.scenario);
        if (!c.journal.empty()) {
            ASSERT_EQ(rec_->errors.size(), 1u);
            // A code of -1 in the table accepts any error from outside the engine's own domain, as
            // the transport layer chooses its own codes.
            if (c.code >= 0) {
                EXPECT_EQ(rec_->errors[0].domain, "LarkSDKErrorDomain");
                EXPECT_EQ(rec_->errors[0].code, c.code);
            } else {
                EXPECT_NE(rec_->errors[0].domain, "LarkSDKErrorDomain");
            }
        }
        EXPECT_EQ(engine->accessToken(), "old-token");
        EXPECT_EQ(stored("LarkAccessToken"), "old-token");
    }
}

TEST_F(LarkEngineTest, ExpiryFollowsTheClockAndAMissingExpiryNeverExpires) {
    // The clock is replaced before the engine exists and moves only by advance(), which makes the
    // expiry exact to the second.
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    auto engine = makeEngine();
    auto authorize = LKAuthorize::create("3917460285", "s");
    // Calls the delegate method directly and so skips page and token request; authorize serves
    // only as the sender argument.
    engine->authorizeDidSucceedWithAccessToken(*authorize, "T1", "77", 3600);
    const double start = std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
    EXPECT_DOUBLE_EQ(engine->expireTime(), start + 3600);
    EXPECT_EQ(stored("LarkExpireTime"), platform::formatText("%lf", start + 3600));
    clock.advance(platform::fromSeconds(3600));
    // Exactly at start + 3600 the token is still good; one second later it has expired, so the
    // comparison is strictly later than.
    EXPECT_FALSE(engine->isAuthorizeExpired()) << "not later than the expiry yet";
    clock.advance(platform::fromSeconds(1));
    EXPECT_TRUE(engine->isLoggedIn()) << "an expired authorisation still counts as logged in";
    // The expiry takes effect when a request is made: the engine sends nothing, drops the
    // authorisation from memory and store, and reports expired.
    engine->loadRequestWithMethodName("users/show.json", "GET", platform::Value::dictionary(), 0, platform::Value());
    EXPECT_EQ(rec_->joined(), "login,expired");
    EXPECT_FALSE(engine->isLoggedIn());
    EXPECT_EQ(engine->expireTime(), 0);
    for (const char* account : {"LarkUserID", "LarkAccessToken", "LarkExpireTime"})
        EXPECT_EQ(stored(account), std::nullopt) << account;
    EXPECT_TRUE(service_->requests().empty()) << "nothing was sent";

    // The authorisation is gone by now, so the same call takes the other branch and reports not
    // authorized instead of expired.
    engine->loadRequestWithMethodName("users/show.json", "GET", platform::Value::dictionary(), 0, platform::Value());
    EXPECT_EQ(rec_->journal.back(), "not authorized");

    // Without "expires_in" the service gave no expiry: the token is used until it refuses it.
    engine->authorizeDidSucceedWithAccessToken(*authorize, "T2", "77", std::nullopt);
    // 0 stands for no known expiry. It must not be compared with the clock, or the token would
    // count as expired at once; 400 days later it is still valid.
    EXPECT_EQ(engine->expireTime(), 0);
    clock.advance(platform::fromSeconds(400 * 24 * 3600));
    EXPECT_FALSE(engine->isAuthorizeExpired());
    auto next = makeEngine();
    EXPECT_TRUE(next->isLoggedIn()) << "kept across a restart";
    EXPECT_FALSE(next->isAuthorizeExpired());
}

TEST_F(LarkEngineTest, LoggingInAgainWhileLoggedIn) {
    auto engine = makeEngine();
    auto authorize = LKAuthorize::create("3917460285", "s");
    engine->authorizeDidSucceedWithAccessToken(*authorize, "T", "77", 3600);
    rec_->journal.clear();
    // When exclusive, a login while logged in ends with the already callback. When not, the same
    // callback comes and the page opens too.
    engine->setIsUserExclusive(true);
    engine->logIn();
    EXPECT_EQ(rec_->joined(), "already");
    EXPECT_FALSE(shownPage());
    engine->setIsUserExclusive(false);
    engine->setRedirectURI("");
    engine->logIn();
    EXPECT_EQ(rec_->joined(), "already,already");
    ASSERT_TRUE(shownPage()) << "a new authorisation all the same";
    EXPECT_EQ(engine->authorize()->redirectURI(), "http://") << "an empty redirect address sends the default";
    // A second login replaces the page rather than stacking another.
    engine->logIn();
    int pages = 0;
    // The window may hold other views, so only the authorisation pages are counted; the comparison
    // adds 1 for each.
    for (const auto& v : window_->subviews()) pages += std::dynamic_pointer_cast<LKAuthorizeWebView>(v) != nullptr;
    EXPECT_EQ(pages, 1);
    // The journal already holds two entries or more, so back() is valid from the first check on.
    // The wait shows that the page that replaced the other can still complete a login.
    ASSERT_TRUE(runUntil([&] { return rec_->journal.back() == "login"; }));
}

TEST_F(LarkEngineTest, PostsStatusesWithAndWithoutAPicture) {
    auto engine = makeEngine();
    auto authorize = LKAuthorize::create("3917460285", "s");
    // Uses the fake service's own token and uid, so that the requests below carry a token it
    // knows.
    engine->authorizeDidSucceedWithAccessToken(*authorize, service_->options().token, service_->options().uid, 3600);
    // Two pixels of four bytes each make up the 8 bytes.
    engine->sendLarkWithText(std::string("今天的好店"),
                             platform::Image::fromPixels(2, 1, std::vector<uint8_t>(8, 200)));
    // The direct sign-in has left login in the journal, so any other last entry means that the
    // post has been answered.
    ASSERT_TRUE(runUntil([&] { return rec_->journal.back() != "login"; }));
    EXPECT_EQ(rec_->journal.back(), "result");
    auto upload = service_->requests().back();
    // The picture decides the address: upload.json with one, update.json without.
    EXPECT_EQ(upload.path, "/2/statuses/upload.json");
    EXPECT_EQ(upload.param("status"), "今天的好店");
    EXPECT_EQ(upload.param("access_token"), service_->options().token);
    // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(upload.param("pic").substr(1, 3), "PNG");

    rec_->journal.clear();
    engine->sendLarkWithText(std::nullopt, nullptr);
    ASSERT_TRUE(runUntil([&] { return !rec_->journal.empty(); }));
    EXPECT_EQ(rec_->journal.back(), "result");
    auto update = service_->requests().back();
    EXPECT_EQ(update.path, "/2/statuses/update.json");
    // An absent text is still sent, as an empty status. Checking has() as well separates an empty
    // parameter from a missing one.
    EXPECT_TRUE(update.has("status"));
    EXPECT_EQ(update.param("status"), "");
}

}  // namespace
