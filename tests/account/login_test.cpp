// The login screen end to end: the community account against the local
// community service, the automatic login with stored credentials, the
// routing after a login, and the two social sign-in services through fakes
// of their interfaces.

#include "Classes/account/login_view_controller.h"
#include "platform/foundation/credential_store.h"
#include "platform/foundation/user_defaults.h"
#include "tests/account/account_fixture.h"

namespace accounttest {
namespace {

using community::Fault;

// Runs the login screen against the local community service, and the two social sign-ins through
// fakes, checking the stored login state, the alerts, the recorded requests and the screen that
// follows. A community login starts from the form or from stored credentials, and a successful one
// makes way for the next screen. For the social sign-ins the fakes must be installed before the
// login screen is opened; the tests then call the screen's delegate methods themselves, in the
// place of the service's callbacks.
class LoginTest : public AccountTest {};

TEST_F(LoginTest, CommunityReplies) {
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        // Without a fault the service judges the name and password by its own accounts.
        std::optional<Fault> fault;
        const char* alert;  // nullptr: logged in
    };
    // "(network)" is a marker that the check below replaces with networkText(). A message of one
    // blank counts as no message and leads to that text as well. A success code sent as text must
    // log in just like a number.
    const Case cases[] = {
        {"seed account", "tester", "corvane123", std::nullopt, nullptr},
        {"code as text", "tester", "corvane123", Fault::of(Fault::Kind::CodeAsText), nullptr},
        {"wrong password", "tester", "nope12", std::nullopt, "用户名或密码错误"},
        {"unknown user", "nobody", "corvane123", std::nullopt, "用户名或密码错误"},
        {"refusal without message", "tester", "corvane123", Fault::refuse(0, " "), "(network)"},
        {"refusal code 2", "tester", "corvane123", Fault::refuse(2, "账号已冻结"), "账号已冻结"},
        {"empty body", "tester", "corvane123", Fault::of(Fault::Kind::Empty), "(network)"},
        {"not JSON", "tester", "corvane123", Fault::of(Fault::Kind::NotJson), "(network)"},
        {"connection dropped", "tester", "corvane123", Fault::of(Fault::Kind::Drop), "(network)"},
    };
    launchToMore();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared first, so that one set for an earlier case cannot answer for this
        // one.
        service_->clearFaults();
        if (c.fault) service_->setFault("URL_login", *c.fault);
        ASSERT_TRUE(driver_.selectRow({3, 0}));
        ASSERT_EQ(screen(), "LoginViewController");
        logInWith(c.user, c.password);
        if (c.alert) {
            EXPECT_EQ(alertMessage(), std::string(c.alert) == "(network)" ? networkText() : c.alert);
            ASSERT_TRUE(driver_.answer("确定"));
            EXPECT_EQ(screen(), "LoginViewController") << "the screen stays";
            EXPECT_EQ(top<LoginViewController>()->tfUserName()->text(), c.user) << "the fields keep their texts";
            // A failed login must leave neither a session nor the password that was typed.
            EXPECT_FALSE(LoginState::isLoggedIn());
            EXPECT_EQ(LoginState::password(), "");
            // Returns to the more tab, from which the next case selects the login row again.
            ASSERT_TRUE(driver_.back());
            continue;
        }
        EXPECT_EQ(screen(), "MoreViewController") << "the login screen is gone";
        EXPECT_TRUE(LoginState::isLoggedIn());
        EXPECT_EQ(LoginState::uid(), "10001") << "the numeric user id is kept as its digits";
        EXPECT_EQ(LoginState::username(), "tester");
        EXPECT_EQ(LoginState::password(), "corvane123");
        // Secrets live in the credential store, never in the user defaults.
        EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("password").isNull());
        EXPECT_TRUE(platform::UserDefaults::standard().objectForKey("sid").isNull());
        auto sent = service_->requests("URL_login").back();
        EXPECT_EQ(sent.method, "POST");
        // The names are compared in the order they were sent, so reordering the fields fails here
        // too.
        EXPECT_EQ(sent.fieldNames(), (std::vector<std::string>{"username", "password"}));
        EXPECT_TRUE(driver_.exists(platform::ViewQuery::byText("退出登录")));
        // Drops the session, because the next case expects the same row to open the login screen.
        LoginState::clear();
    }
}

TEST_F(LoginTest, EmptyFieldsAskForBothAndSendNothing) {
    launchToMore();
    ASSERT_TRUE(driver_.selectRow({3, 0}));
    // The first pass leaves both fields empty, the second fills only the name, with two blanks.
    // Both must end in the same alert, and the count after the loop shows that neither reached the
    // service.
    for (int filled = 0; filled < 2; ++filled) {
        if (filled) {
            ASSERT_TRUE(driver_.tap(driver_.find(platform::ViewQuery::byPlaceholder("用户名"))));
            ASSERT_TRUE(driver_.type("  "));  // blanks count as filled; the password is still empty
        }
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("登录")));
        EXPECT_EQ(alertMessage(), "请输入用户名和密码");
        ASSERT_TRUE(driver_.answer("确定"));
    }
    EXPECT_TRUE(service_->requests("URL_login").empty());
}

TEST_F(LoginTest, ReturnKeysMoveToThePasswordAndLogIn) {
    launchToMore();
    ASSERT_TRUE(driver_.selectRow({3, 0}));
    ASSERT_TRUE(driver_.tap(driver_.find(platform::ViewQuery::byPlaceholder("用户名"))));
    ASSERT_TRUE(driver_.type("tester"));
    ASSERT_TRUE(driver_.pressReturn());
    // Typed without tapping the password field, so the return key before it must have moved the
    // focus there. The second return then logs in with no tap on the button.
    ASSERT_TRUE(driver_.type("corvane123"));
    ASSERT_TRUE(driver_.pressReturn());
    EXPECT_TRUE(LoginState::isLoggedIn());
    EXPECT_EQ(screen(), "MoreViewController");
}

TEST_F(LoginTest, StoredCredentialsLogInAtOnceAndContinueToTheDestination) {
    launchToHome();
    // A name and password kept from an earlier login, but no session.
    LoginState::store("", "", "tester", std::string("corvane123"));
    // Confirms that the empty session and user ids stored above do not count as a login; otherwise
    // the tap would test nothing about the silent one.
    ASSERT_FALSE(LoginState::isLoggedIn());
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("分享")));
    // Exactly one request, sent without a tap on the login button.
    EXPECT_EQ(service_->requests("URL_login").size(), 1u);
    EXPECT_TRUE(LoginState::isLoggedIn());
    EXPECT_EQ(screen(), "SelectStoreViewController") << "the share destination follows the login";
}

TEST_F(LoginTest, ChangeUserShowsTheStoredCredentialsWithoutSending) {
    launchToMore();
    LoginState::store("", "", "tester", std::string("corvane123"));
    auto login = std::make_shared<LoginViewController>();
    // Set before the push, since the screen decides as it appears whether to log in by itself. The
    // credentials are the same as in the test above, where they are sent at once; this value makes
    // the screen only show them.
    login->setLoginFlg("changeUser");
    app_->mainViewConroller()->getCurrNaviController()->pushViewController(login, false);
    // The screen was pushed directly and not by a driver action, so the driver has to settle
    // before the fields are read.
    driver_.settle();
    EXPECT_EQ(login->tfUserName()->text(), "tester");
    EXPECT_EQ(login->tfPassWord()->text(), "corvane123");
    EXPECT_TRUE(login->tfPassWord()->isSecureTextEntry());
    EXPECT_TRUE(service_->requests("URL_login").empty());
    EXPECT_EQ(screen(), "LoginViewController");
}

TEST_F(LoginTest, RegisterButtonOpensTheForm) {
    launchToMore();
    ASSERT_TRUE(driver_.selectRow({3, 0}));
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("注册")));
    EXPECT_EQ(screen(), "RegisterViewController");
}

// --- the social services, through fakes of their interfaces

class FakeLark : public LKEngine {
public:
    // Held weakly, so the fake does not keep the login screen alive; a test locks the pointer
    // before calling through it.
    void setDelegate(std::weak_ptr<LKEngineDelegate> d) override { delegate = std::move(d); }
    void setRedirectURI(const std::string& uri) override { redirect = uri; }
    void setIsUserExclusive(bool e) override { exclusive = e; }
    // Only counts the call. No callback follows, so a test decides itself when and how the sign-in
    // ends.
    void logIn() override { ++logIns; }
    bool isLoggedIn() const override { return false; }
    bool isAuthorizeExpired() override { return false; }
    std::string accessToken() const override { return "lark-token"; }
    std::string userID() const override { return "777"; }
    // The half second is there to show that the screen sends whole seconds.
    double expireTime() const override { return 1900000000.5; }
    // Records the last request in place of sending it. The parameters are copied because a Value
    // shares its contents, and a later change by the caller would otherwise alter the record.
    void loadRequestWithMethodName(const std::string& m, const std::string& h, const platform::Value& p, int32_t,
                                   const platform::Value&, LKImageParams) override {
        method = m;
        httpMethod = h;
        params = p.copy();
    }
    std::weak_ptr<LKEngineDelegate> delegate;
    std::string redirect, method, httpMethod;
    platform::Value params;
    // Starts as true so that finding false later proves that the screen has set it.
    bool exclusive = true;
    int logIns = 0;
};

class FakeSocial : public SocialSignInServices {
public:
    // Keeps the key and secret for checking and shares the new engine with the screen, so the test
    // sees the calls made on it. Another call replaces the engine held here.
    std::shared_ptr<LKEngine> makeLKEngine(const std::string& key, const std::string& secret) override {
        larkKey = key;
        larkSecret = secret;
        lark = std::make_shared<FakeLark>();
        return lark;
    }
    std::string larkKey, larkSecret;
    std::shared_ptr<FakeLark> lark;
};

class SocialLoginTest : public AccountTest {
protected:
    // The member below has its initialiser run before this body, so the fake already exists when
    // it is installed. The destructor takes it out again, so that later tests do not receive it.
    SocialLoginTest() { SocialSignInServices::install(social_); }
    ~SocialLoginTest() override { SocialSignInServices::install(nullptr); }
    std::shared_ptr<FakeSocial> social_ = std::make_shared<FakeSocial>();
};

TEST_F(SocialLoginTest, QuillLoginKeepsNoCommunityPassword) {
    launchToMore();
    LoginState::store("", "", "", std::string("corvane123"));  // a password left from an earlier login
    ASSERT_TRUE(driver_.selectRow({3, 0}));
    auto login = top<LoginViewController>();
    ASSERT_TRUE(login && login->quillOAuth());
    auto quill = login->quillOAuth();
    EXPECT_EQ(quill->appId(), "804173");
    // What the authorisation left behind; without an expiry the profile call
    // is refused (the person is told), and the test answers it itself.
    quill->setOpenId(std::string("open-1"));
    quill->setAccessToken(std::string("token-1"));
    // Called through the delegate interface, the way the service's own object would report back.
    std::shared_ptr<QuillSessionDelegate> delegate = login;
    delegate->quillDidLogin();
    ASSERT_TRUE(driver_.shownPanel()) << "a profile call that is refused is a failed login";
    EXPECT_EQ(alertMessage(), "登录失败");
    ASSERT_TRUE(driver_.answer("确定"));
    APIResponse refused;
    // A code other than success shows the service's own message under a different title, and the
    // community is not asked to log in.
    refused.retCode = 1;
    refused.errorMsg = "权限不足";
    delegate->getUserInfoResponse(refused);
    ASSERT_TRUE(driver_.shownPanel());
    EXPECT_EQ(driver_.shownPanel()->title(), "操作失败");
    EXPECT_EQ(alertMessage(), "权限不足");
    ASSERT_TRUE(driver_.answer("确定"));
    EXPECT_TRUE(service_->requests("URL_loginByQuill2").empty());

    // The return code stays at its default, which the screen takes as success.
    APIResponse profile;
    profile.jsonResponse = platform::Value::dictionary();
    profile.jsonResponse.set("nickname", platform::Value("小鹿"));
    profile.jsonResponse.set("figureurl", platform::Value("http://q.example/a.png"));
    delegate->getUserInfoResponse(profile);
    driver_.settle();
    auto sent = service_->requests("URL_loginByQuill2");
    ASSERT_EQ(sent.size(), 1u);
    // The request joins two sources: the nickname and picture come from the profile, the open id
    // and token from the authorisation object filled in above.
    EXPECT_EQ(sent[0].fieldNames(), (std::vector<std::string>{"quillnickname", "avatar", "openid", "accessToken"}));
    EXPECT_EQ(sent[0].field("quillnickname"), "小鹿");
    EXPECT_EQ(sent[0].field("openid"), "open-1");
    EXPECT_EQ(sent[0].field("accessToken"), "token-1");
    EXPECT_TRUE(LoginState::isLoggedIn());
    EXPECT_EQ(LoginState::username(), "小鹿");
    EXPECT_EQ(LoginState::password(), "") << "a social login leaves no community password for the silent login";
    EXPECT_EQ(screen(), "MoreViewController");
}

TEST_F(SocialLoginTest, LarkNameStaysEvenWhenTheCommunityRefuses) {
    launchToMore();
    ASSERT_TRUE(driver_.selectRow({3, 0}));
    // The engine exists only once the login screen has asked for it, so this also shows that the
    // screen does so when it opens.
    ASSERT_TRUE(social_->lark);
    EXPECT_EQ(social_->larkKey, "3917460285");
    EXPECT_EQ(social_->larkSecret, "5fee80e7d6a67f0e804241c7be778fb8") << "the setting's default";
    EXPECT_FALSE(social_->lark->exclusive);
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("Lark登录")));
    EXPECT_EQ(social_->lark->logIns, 1);
    auto delegate = social_->lark->delegate.lock();
    ASSERT_TRUE(delegate);
    // Reporting the login makes the screen ask for the user record, with the id taken from the
    // engine's userID().
    delegate->engineDidLogIn(*social_->lark);
    EXPECT_EQ(social_->lark->method, "users/show.json");
    EXPECT_EQ(social_->lark->params["uid"].stringValue(), "777");

    platform::Value user = platform::Value::dictionary();
    user.set("name", platform::Value("lark_user"));
    user.set("screen_name", platform::Value("云雀"));
    user.set("profile_image_url", platform::Value("http://l.example/p.png"));
    user.set("verified", platform::Value(true));
    service_->setFault("URL_loginByLark", Fault::refuse(0, "授权失败", false));
    delegate->engineRequestDidSucceedWithResult(*social_->lark, user);
    EXPECT_EQ(alertMessage(), "授权失败");
    ASSERT_TRUE(driver_.answer("确定"));
    // The stored name is the record's "name" and it stays after the refusal. The login name
    // checked further down is taken from "screen_name" instead.
    EXPECT_EQ(platform::UserDefaults::standard().stringForKey("LarkName"), "lark_user");
    EXPECT_FALSE(LoginState::isLoggedIn());

    service_->clearFaults();
    // The same record is delivered a second time, now without the fault, so the earlier refusal
    // must not stand in the way of a new attempt.
    delegate->engineRequestDidSucceedWithResult(*social_->lark, user);
    auto sent = service_->requests("URL_loginByLark").back();
    EXPECT_EQ(sent.fieldNames(),
              (std::vector<std::string>{"accessToken", "expiresIn", "screenName", "profileUrl", "id", "verified"}));
    // The engine's 1900000000.5 loses its fraction, and the true value of "verified" goes out as
    // "1".
    EXPECT_EQ(sent.field("expiresIn"), "1900000000");
    EXPECT_EQ(sent.field("verified"), "1");
    EXPECT_TRUE(LoginState::isLoggedIn());
    EXPECT_EQ(LoginState::username(), "云雀");

    // The locked pointer keeps the delegate alive for this call, whether or not the login has
    // closed its screen.
    delegate->engineAuthorizeExpired(*social_->lark);
    EXPECT_EQ(alertMessage(), "请重新登录！");
}

TEST_F(SocialLoginTest, LarkFailuresAreShown) {
    launchToMore();
    ASSERT_TRUE(driver_.selectRow({3, 0}));
    ASSERT_TRUE(social_->lark);
    auto delegate = social_->lark->delegate.lock();
    ASSERT_TRUE(delegate);
    // The domain decides the message: an error in the SDK's own domain reads as a failed login,
    // one from the URL system as a network failure. Both are tried at the token step and at the
    // user record step.
    const LKError refused{kLarkSDKErrorDomain, 100, "refused", platform::Value()};
    const LKError unreachable{"NSURLErrorDomain", -1004, "could not connect", platform::Value()};
    struct Case {
        const char* what;
        // The callbacks capture the test's locals by reference, so they must be fired before the
        // test returns.
        std::function<void()> fire;
        std::string alert;
    } cases[] = {
        {"token refused", [&] { delegate->engineDidFailToLogInWithError(*social_->lark, refused); }, "登录失败"},
        {"token unreachable", [&] { delegate->engineDidFailToLogInWithError(*social_->lark, unreachable); },
         networkText()},
        {"user record refused", [&] { delegate->engineRequestDidFailWithError(*social_->lark, refused); }, "登录失败"},
        {"user record unreachable", [&] { delegate->engineRequestDidFailWithError(*social_->lark, unreachable); },
         networkText()},
    };
    for (const auto& c : cases) {
        c.fire();
        EXPECT_EQ(alertMessage(), c.alert) << c.what;
        // Answered before the next case fires, so that the message read there belongs to that
        // case.
        ASSERT_TRUE(driver_.answer("确定")) << c.what;
    }
    // A sign-in that fails at either step must end there, without a community request or a
    // session.
    EXPECT_TRUE(service_->requests("URL_loginByLark").empty());
    EXPECT_FALSE(LoginState::isLoggedIn());
}

}  // namespace
}  // namespace accounttest
