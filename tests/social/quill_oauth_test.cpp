/*
 * Runs a QuillOAuth session against the local Quill service and compares the requests the service
 * received with the events the delegate recorded. A session gets its token through the dialog,
 * from a URL given to handleOpenURL or from setters; on the first two paths a "me" request then
 * fetches the open id before login is reported. Replies arrive through the main run loop, so a
 * test has to pump it with runUntil before it reads the journal or the responses.
 */
#include "Classes/account/social/quill_oauth.h"

#include <gtest/gtest.h>

#include "platform/foundation/log.h"
#include "platform/ui/image.h"
#include "social_fixture.h"

namespace {

using fakes::QuillScenario;

class QuillOAuthTest : public SocialTest {
protected:
    // The id and the redirect address have to agree with the URLs in HandleOpenURLCases, where a
    // URL for another host is not handled.
    std::shared_ptr<QuillOAuth> makeOAuth() {
        auto q = QuillOAuth::create("804173", rec_);
        q->setRedirectURI("open.quill.invalid");
        return q;
    }
    // Joins the events in order: {"login", "user info 0"} reads "login,user info 0", and a
    // recorder that heard nothing reads "".
    std::string journal() const {
        std::string out;
        for (const auto& j : rec_->journal) out += (out.empty() ? "" : ",") + j;
        return out;
    }
    // Shared by every session a test makes. A loop over cases has to clear it, or an event left
    // from the previous case would end the next wait at once.
    std::shared_ptr<SessionRecorder> rec_ = std::make_shared<SessionRecorder>();
};

TEST_F(QuillOAuthTest, SignsInThroughTheDialogAndReadsTheUserInfo) {
    platform::LogCapture log;
    auto q = makeOAuth();
    EXPECT_FALSE(q->getUserInfo()) << "refused before authorisation";
    q->authorize({"get_user_info"}, false);
    ASSERT_TRUE(runUntil([&] { return !rec_->journal.empty(); }));
    EXPECT_EQ(journal(), "login");
    EXPECT_EQ(q->openId(), service_->options().openId);
    EXPECT_EQ(q->accessToken(), service_->options().token);
    EXPECT_TRUE(q->isSessionValid());

    auto reqs = service_->requests();
    ASSERT_EQ(reqs.size(), 2u) << "the redirect address is never contacted";
    const auto& page = reqs[0];
    EXPECT_EQ(page.path, "/oauth2.0/authorize");
    std::vector<std::string> names;
    for (const auto& p : page.params) names.push_back(p.first);
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "type", "redirect_uri", "display",
                                               "status_os", "status_machine", "status_version", "scope"}));
    EXPECT_EQ(page.param("status_os"), "5.100000");
    EXPECT_EQ(page.param("scope"), "get_user_info");
    EXPECT_EQ(reqs[1].path, "/oauth2.0/me");
    EXPECT_EQ(reqs[1].param("access_token"), service_->options().token);
    EXPECT_EQ(reqs[1].param("oauth_consumer_key"), "804173");
    EXPECT_EQ(reqs[1].param("format"), "json");
    // This request is sent to find out the open id, so it can't carry it yet; the user info
    // request below does.
    EXPECT_FALSE(reqs[1].has("openid"));

    ASSERT_TRUE(q->getUserInfo());
    EXPECT_EQ(q->pendingAPICount(), 1u);
    // Waits on the responses because the journal already holds "login" and would end the wait at
    // once.
    ASSERT_TRUE(runUntil([&] { return rec_->responses.size() == 1; }));
    const auto& r = rec_->responses[0];
    EXPECT_EQ(r.retCode, 0);
    EXPECT_EQ(r.jsonResponse["nickname"].asString(), service_->options().nickname);
    EXPECT_EQ(r.jsonResponse["figureurl"].asString(), service_->figureUrl());
    EXPECT_EQ(q->pendingAPICount(), 0u);
    EXPECT_EQ(service_->requests().back().param("openid"), service_->options().openId);

    runFor(0.35);
    EXPECT_EQ(q->loginDialog()->superview(), nullptr) << "closed once the open id is known";
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find(service_->options().token), std::string::npos) << "token in the log: " << line;
        EXPECT_EQ(line.find(service_->options().openId), std::string::npos) << "open id in the log: " << line;
        EXPECT_EQ(line.find(service_->options().nickname), std::string::npos) << "nickname in the log: " << line;
    }
}

TEST_F(QuillOAuthTest, PicturesTravelAsPngParts) {
    auto q = makeOAuth();
    // Token, expiry and open id are set by hand in place of a sign-in. Without an expiry or an
    // open id the call would be refused, as CallsAreRefusedAfterTheTokenExpires shows.
    q->setAccessToken(service_->options().token);
    q->setExpirationDate(platform::kDistantFuture);
    q->setOpenId(service_->options().openId);
    auto picture = platform::Image::fromPixels(3, 2, std::vector<uint8_t>(3 * 2 * 4, 200));
    ASSERT_TRUE(q->uploadPicWithParams(platform::Value::dictionary({{"title", "好店"}}), {{"picture", picture}}));
    ASSERT_TRUE(runUntil([&] { return rec_->responses.size() == 1; }));
    EXPECT_EQ(journal(), "upload 0") << rec_->responses[0].errorMsg;
    auto sent = service_->requests().back();
    EXPECT_EQ(sent.path, "/photo/upload_pic");
    EXPECT_EQ(sent.param("title"), "好店");
    ASSERT_EQ(sent.files.size(), 1u);
    EXPECT_EQ(sent.files[0].contentType, "image/png");
    auto decoded =
        platform::Image::fromData(std::vector<uint8_t>(sent.files[0].content.begin(), sent.files[0].content.end()));
    ASSERT_TRUE(decoded) << "the part is a whole PNG file";
    EXPECT_EQ(decoded->size().width, 3);

    // Without the picture the service refuses the call.
    ASSERT_TRUE(q->uploadPicWithParams(platform::Value::dictionary({{"title", "t"}})));
    ASSERT_TRUE(runUntil([&] { return rec_->responses.size() == 2; }));
    EXPECT_EQ(rec_->responses[1].retCode, 1);

    // A GET leaves pictures out and says so.
    platform::LogCapture log;
    auto get = QuillRequest::getRequestWithParams(platform::Value::dictionary(), "GET", {}, service_->apiBase() + "x",
                                                  {{"picture", picture}});
    // No run loop turn follows, so the warning has to be logged before connect() returns.
    get->connect();
    EXPECT_TRUE(log.contains("can not use GET to upload a file"));
}

// A failure before login ends in one event, "not login" or "no network". A failure of the user
// info call comes after "login" and shows as return code 1. BareMe and NoExpiry still sign in.
TEST_F(QuillOAuthTest, EveryErrorShapeReachesTheDelegate) {
    struct Case {
        QuillScenario scenario;
        std::string outcome;
    } cases[] = {
        {QuillScenario::BareMe, "login,user info 0"},
        {QuillScenario::NoExpiry, "login,user info 0"},
        {QuillScenario::Denied, "not login"},
        {QuillScenario::EmptyToken, "not login"},
        {QuillScenario::PageUnreachable, "no network"},
        {QuillScenario::MeError, "not login"},
        {QuillScenario::MeWithoutOpenId, "not login"},
        {QuillScenario::MeGarbage, "not login"},
        {QuillScenario::UserInfoError, "login,user info 1"},
        {QuillScenario::UserInfoFalse, "login,user info 1"},
        {QuillScenario::UserInfoEmpty, "login,user info 1"},
    };
    for (const auto& c : cases) {
        service_->setScenario(c.scenario);
        rec_->journal.clear();
        rec_->responses.clear();
        auto q = makeOAuth();
        q->authorize({"get_user_info"}, false);
        ASSERT_TRUE(runUntil([&] { return !rec_->journal.empty(); })) << c.outcome;
        if (rec_->journal.back() == "login") {
            ASSERT_TRUE(q->getUserInfo());
            ASSERT_TRUE(runUntil([&] { return !rec_->responses.empty(); }));
        }
        EXPECT_EQ(journal(), c.outcome) << static_cast<int>(c.scenario);
        if (!rec_->responses.empty() && rec_->responses[0].retCode != 0) {
            EXPECT_FALSE(rec_->responses[0].errorMsg.empty());
        }
        runFor(0.35);
        EXPECT_EQ(q->loginDialog()->superview(), nullptr) << "the dialog closes in every outcome";
    }
}

// Enters where the dialog hands over a token, so no page is loaded. A "me" request that can't
// reach the service gives "no network", while a useless reply, such as MeGarbage in the table
// above, gives "not login".
TEST_F(QuillOAuthTest, TheMeRequestFailingInTransportIsReported) {
    auto q = makeOAuth();
    // The fixture's destructor calls stop() again, so it must tolerate a second call.
    service_->stop();
    // The token arrives, but the service is gone before "me".
    q->quillDialogLogin("tok", platform::kDistantFuture);
    ASSERT_TRUE(runUntil([&] { return !rec_->journal.empty(); }));
    EXPECT_EQ(journal(), "no network");
}

TEST_F(QuillOAuthTest, CallsAreRefusedAfterTheTokenExpires) {
    platform::ManualClock clock;
    // Has to be in place before the expiry is computed from platform::now(), and is declared after
    // the clock so that it is destroyed first.
    platform::ScopedClock scope(clock);
    auto q = makeOAuth();
    q->setAccessToken("tok");
    q->setOpenId("oid");
    EXPECT_FALSE(q->getUserInfo()) << "no expiry: not a session";
    q->setExpirationDate(platform::now() + std::chrono::seconds(60));
    EXPECT_TRUE(q->getUserInfo());
    EXPECT_TRUE(q->getListAlbum());
    // The expiry lies 60 s after the start and the clock now stands at 61 s, one second past it.
    clock.advance(std::chrono::seconds(61));
    EXPECT_FALSE(q->getUserInfo());
    EXPECT_FALSE(q->addTopicWithParams(platform::Value::dictionary()));
    q->setOpenId(std::nullopt);
    // Moves the expiry out of the way, so that the missing open id is the one reason left to
    // refuse.
    q->setExpirationDate(platform::kDistantFuture);
    EXPECT_FALSE(q->getUserInfo()) << "no open id";
    EXPECT_EQ(q->requestWithParams(platform::Value::dictionary(), {}), nullptr);
}

TEST_F(QuillOAuthTest, HandleOpenURLCases) {
    // The outcome is read without a run loop turn, so the delegate has to be told inside
    // handleOpenURL. access_denied alone, or a URL with neither token nor error, counts as
    // cancelled; adding error_code=3 turns the same denial into a plain failure.
    struct Case {
        std::string url;
        bool handled;
        std::string outcome;
    } cases[] = {
        {"quill804173://elsewhere#access_token=t", false, ""},
        {"quill804173://open.quill.invalid#error=access_denied", true, "not login (cancelled)"},
        {"quill804173://open.quill.invalid?state=1", true, "not login (cancelled)"},
        {"quill804173://open.quill.invalid#error=access_denied&error_code=3", true, "not login"},
        {"quill804173://open.quill.invalid#error=server_error", true, "not login"},
    };
    for (const auto& c : cases) {
        rec_->journal.clear();
        auto q = makeOAuth();
        EXPECT_EQ(q->handleOpenURL(c.url), c.handled) << c.url;
        EXPECT_EQ(journal(), c.outcome) << c.url;
    }

    // A token without a usable expires_in gets the default lifetime, as in the
    // dialog (a huge value would not fit the clock), and "me" follows.
    for (std::string expiresIn : {"", "&expires_in=0", "&expires_in=-1", "&expires_in=9223372036854775807"}) {
        auto other = makeOAuth();
        // The session reads the time somewhere between this moment and the check below, so the
        // expiry has to lie between those two times, each plus the default lifetime.
        auto before = platform::now();
        EXPECT_TRUE(other->handleOpenURL("quill804173://open.quill.invalid#access_token=t" + expiresIn));
        auto lifetime = platform::fromSeconds(kQuillDefaultTokenLifetimeSeconds);
        ASSERT_TRUE(other->expirationDate()) << expiresIn;
        EXPECT_GE(*other->expirationDate(), before + lifetime) << expiresIn;
        EXPECT_LE(*other->expirationDate(), platform::now() + lifetime) << expiresIn;
    }
    rec_->journal.clear();
    auto q = makeOAuth();
    EXPECT_TRUE(q->handleOpenURL("quill804173://open.quill.invalid#access_token=" + service_->options().token));
    ASSERT_TRUE(runUntil([&] { return !rec_->journal.empty(); }));
    EXPECT_EQ(journal(), "login");

    // The service asks for the in-app page.
    auto again = makeOAuth();
    EXPECT_TRUE(again->handleOpenURL("quill804173://open.quill.invalid#error=service_disabled"));
    // The dialog has to exist and be on screen as soon as the call returns, as no run loop turn
    // comes between.
    ASSERT_NE(again->loginDialog(), nullptr);
    EXPECT_NE(again->loginDialog()->superview(), nullptr);
}

}  // namespace
