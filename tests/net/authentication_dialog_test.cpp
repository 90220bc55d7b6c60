// The authentication dialog driven as a person would: challenged requests
// wait for it, one dialog answers every request for the same server and
// realm, and the next server's dialog follows.
#include "net/dialog/net_authentication_dialog.h"

#include <gtest/gtest.h>

#include "platform/foundation/base64.h"
#include "platform/foundation/device.h"
#include "platform/ui/application.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/screen.h"
#include "platform/ui/ui_driver.h"
#include "platform/ui/window.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/fakes/http/ntlm_fake.h"
#include "tests/fakes/http/proxy_fake.h"
#include "tests/support/main_loop.h"
#include "tests/support/temp_home.h"

using fakes::FakeReply;
using fakes::HttpFake;
using fakes::RecordedRequest;
using namespace platform;

using testsupport::runMainUntil;

namespace {

// Each request is judged on its own: only the exact Basic value for ann:good gets "welcome", and a
// missing or different header gets a 401 naming the realm. The realm is captured by value because
// the handler runs long after this call has returned.
HttpFake::Handler basicArea(const std::string& realm) {
    return [realm](const RecordedRequest& req) {
        if (req.header("Authorization") == "Basic " + base64Encode("ann:good")) return FakeReply::text("welcome");
        FakeReply r = FakeReply::text("no", 401);
        r.header("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
        return r;
    };
}

// One instance serves every request a test starts through the fixture, so the counts are sums over
// those requests and do not say which one ended.
class Ends : public NetHTTPRequestDelegate {
public:
    int finished = 0, failed = 0;
    void requestFinished(const NetHTTPRequestPtr&) override { ++finished; }
    void requestFailed(const NetHTTPRequestPtr&) override { ++failed; }
};

// The session store, application, keyboard and dialog presenter are shared by the whole process,
// so each test starts by resetting them and ends by taking its dialogs, requests and presenter
// away again.
class AuthenticationDialogTest : public testsupport::TempHomeTest {
protected:
    void SetUp() override {
        // Credentials left in the session by an earlier test could answer a challenge, and the
        // dialog the test waits for would not appear.
        NetHTTPRequest::clearSession();
        Application::resetForTesting();
        Keyboard::shared().resetForTesting();
        // ADD_FAILURE records the driver's message without stopping the test; the ASSERT_TRUE
        // around each driver call does the stopping.
        driver_.setFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
        window_ = std::make_shared<Window>();
        window_->makeKeyAndVisible();
        NetAuthenticationDialog::install();
    }
    // The order matters. A request held by a dialog cannot end, so dialogs are cancelled first, in
    // a loop because cancelling one can bring up the next. Only then can the running requests
    // drain, and the presenter and window go last, when nothing needs them.
    void TearDown() override {
        while (auto d = NetAuthenticationDialog::currentDialog()) d->cancelAuthenticationFromDialog();
        runMainUntil([] { return NetHTTPRequest::executingRequestCount() == 0; });
        NetHTTPRequest::setAuthenticationDialogPresenter(nullptr);
        window_.reset();
        Application::resetForTesting();
    }
    // Started asynchronously so that the main loop stays free to show the dialog; the caller must
    // then run the loop to see any progress.
    NetHTTPRequestPtr start(const HttpFake& server, const std::string& path) {
        auto r = NetHTTPRequest::requestWithURL(URL::parse(server.url(path)));
        r->setShouldPresentAuthenticationDialog(true);
        r->setDelegate(ends_);
        r->startAsynchronous();
        return r;
    }
    // Compares by pointer with the request the dialog was raised for. A request that merely shares
    // that dialog's answer gives false, as does having no dialog at all.
    static bool showing(const NetHTTPRequestPtr& r) {
        auto d = NetAuthenticationDialog::currentDialog();
        return d && d->request() == r;
    }
    std::shared_ptr<Window> window_;
    UIDriver driver_;
    std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
};

}  // namespace

// Both servers accept the same account, so what separates third from the other two is its server
// and realm, not its credentials.
TEST_F(AuthenticationDialogTest, OneDialogAnswersTheSameServerAndTheNextServerFollows) {
    HttpFake shop, other;
    shop.route("/", basicArea("shop"));
    other.route("/", basicArea("other"));
    auto first = start(shop, "/a");
    // The others start only once this dialog is up. Started together, whichever request was
    // challenged first would own the dialog, and the checks below would depend on timing.
    ASSERT_TRUE(runMainUntil([&] { return showing(first); }));
    auto second = start(shop, "/b");
    auto third = start(other, "/c");
    // The two are second and third, both held behind the dialog that still belongs to first.
    ASSERT_TRUE(runMainUntil([&] { return NetAuthenticationDialog::waitingRequestCount() == 2; }));
    ASSERT_TRUE(showing(first));

    auto dialog = NetAuthenticationDialog::currentDialog();
    EXPECT_EQ(dialog->type(), NetAuthenticationDialog::ServerLogin);
    EXPECT_EQ(dialog->navigationBar()->topItem()->title(), "127.0.0.1");
    EXPECT_EQ(dialog->navigationBar()->topItem()->prompt(), "Login to this secure server.");
    std::string screen = driver_.describe();
    EXPECT_NE(screen.find("\"shop\""), std::string::npos) << screen;  // the realm heads the fields
    EXPECT_NE(screen.find("\"Password will be sent in the clear.\""), std::string::npos) << screen;
    EXPECT_NE(screen.find("[\"Login\"]"), std::string::npos) << screen;
    // The vector comparison checks order as well as content: the request that was waiting comes
    // before the dialog's own. The third request is waiting too but is left out, since this login
    // is not for its server.
    EXPECT_EQ(dialog->requestsRequiringTheseCredentials(), (std::vector<NetHTTPRequestPtr>{second, first}));

    // The user field takes the keyboard, and the table scrolls above it.
    ASSERT_TRUE(runMainUntil([] { return Keyboard::shared().isVisible(); }));
    EXPECT_TRUE(dialog->usernameField()->isFirstResponder());
    // The inset equals the keyboard's height, which lets the lowest rows scroll clear of it.
    EXPECT_EQ(dialog->tableView()->contentInset().bottom, Keyboard::shownFrame().size.height);
    ASSERT_TRUE(driver_.typeInto(ViewQuery::byPlaceholder("User"), "ann"));
    ASSERT_TRUE(driver_.typeInto(ViewQuery::byPlaceholder("Password"), "good"));
    EXPECT_TRUE(dialog->passwordField()->isSecureTextEntry());
    ASSERT_TRUE(driver_.tap(ViewQuery::byText("Login")));
    // One login has to finish both shop requests. The next dialog is part of the condition because
    // the checks that follow read it, and the finishes alone would not prove that it is up.
    ASSERT_TRUE(runMainUntil([&] { return ends_->finished == 2 && showing(third); }));
    EXPECT_EQ(first->responseString(), "welcome");
    EXPECT_EQ(second->responseString(), "welcome");
    EXPECT_EQ(NetAuthenticationDialog::currentDialog()->requestsRequiringTheseCredentials(),
              (std::vector<NetHTTPRequestPtr>{third}));

    // The system cancel button (取消: the platform speaks the device language) gives the last one up.
    ASSERT_TRUE(driver_.tap(ViewQuery::byText("取消")));
    // The tap only starts the cancellation; the failure reaches the delegate through the main
    // loop, so the error is read after this wait.
    ASSERT_TRUE(runMainUntil([&] { return ends_->failed == 1; }));
    EXPECT_EQ(third->error()->code, NetAuthenticationErrorType);
    EXPECT_EQ(NetAuthenticationDialog::currentDialog(), nullptr);
}

// The dialogs are built directly and not presented, so no server or main loop is involved. Only
// Basic over http counts as clear: https protects the connection, and Digest sends a hash in place
// of the password.
TEST_F(AuthenticationDialogTest, FooterSaysWhetherThePasswordTravelsInTheClear) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* footer;
    } cases[] = {
        {"http://shop.example/", "Basic", "Password will be sent in the clear."},
        {"https://shop.example/", "Basic", "Password will be sent securely."},
        {"http://shop.example/", "Digest", "Password will be sent securely."},
    };
    for (const auto& c : cases) {
        auto r = NetHTTPRequest::requestWithURL(URL::parse(c.url));
        r->setAuthenticationScheme(c.scheme);
        // Both kinds of dialog must give the same text for the same request, which makes six
        // checks from three cases.
        for (auto type : {NetAuthenticationDialog::ServerLogin, NetAuthenticationDialog::ProxyLogin}) {
            auto d = std::make_shared<NetAuthenticationDialog>(r, type);
            EXPECT_EQ(d->footerText(), c.footer) << c.url << " " << c.scheme;
        }
    }
}

TEST_F(AuthenticationDialogTest, TurningTheDeviceTurnsTheDialogAndLandscapeHasNoPrompt) {
    HttpFake shop;
    shop.route("/", basicArea("shop"));
    auto r = start(shop, "/a");
    ASSERT_TRUE(runMainUntil([&] { return showing(r); }));
    auto dialog = NetAuthenticationDialog::currentDialog();
    // The main loop does not run between this call and the checks, so the dialog must have turned
    // by the time the call returns.
    setDeviceOrientation(DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(dialog->navigationBar()->topItem()->prompt(), "");
    // Turned a quarter to the left, its width and height exchanged.
    auto t = dialog->view()->transform();
    // In a rotation matrix b is the sine of the angle, so a quarter turn gives 1. The tolerance
    // allows for rounding in the computed sine.
    EXPECT_NEAR(t.b, 1.0, 1e-9);
    // Bounds are measured in the view's own coordinates, before the transform. An application
    // frame of 320 by 460 would therefore need bounds of 460 by 320.
    EXPECT_EQ(dialog->view()->bounds().size.width, Screen::applicationFrame().size.height);
    EXPECT_EQ(dialog->view()->bounds().size.height, Screen::applicationFrame().size.width);
    setDeviceOrientation(DeviceOrientation::Portrait);
    EXPECT_EQ(dialog->navigationBar()->topItem()->prompt(), "Login to this secure server.");
    // Compared exactly, unlike the turned case, so returning to portrait must leave no rounding
    // residue in the transform.
    EXPECT_EQ(dialog->view()->transform().b, 0.0);
    EXPECT_EQ(dialog->view()->frame(), Screen::applicationFrame());
}

TEST_F(AuthenticationDialogTest, ProxyLoginAnswersTheProxy) {
    HttpFake origin(HttpFake::Options{"127.0.0.2", false, true, {}});
    origin.route("/", FakeReply::text("through"));
    fakes::ProxyFake proxy("pat:secret");
    // Built by hand because start() switches the dialog on explicitly, and here the default for
    // proxies is what is being tried.
    auto r = NetHTTPRequest::requestWithURL(URL::parse(origin.url("/a")));
    r->setProxyHost("127.0.0.1");
    r->setProxyPort(proxy.port());
    r->setDelegate(ends_);
    r->startAsynchronous();  // a proxy's dialog is presented unless the request says otherwise
    ASSERT_TRUE(runMainUntil([&] { return showing(r); }));
    auto dialog = NetAuthenticationDialog::currentDialog();
    EXPECT_EQ(dialog->type(), NetAuthenticationDialog::ProxyLogin);
    EXPECT_EQ(dialog->navigationBar()->topItem()->prompt(), "Login to this secure proxy server.");
    std::string screen = driver_.describe();
    EXPECT_NE(screen.find("\"gate\""), std::string::npos) << screen;
    ASSERT_TRUE(driver_.typeInto(ViewQuery::byPlaceholder("User"), "pat"));
    ASSERT_TRUE(driver_.typeInto(ViewQuery::byPlaceholder("Password"), "secret"));
    ASSERT_TRUE(driver_.tap(ViewQuery::byText("Login")));
    ASSERT_TRUE(runMainUntil([&] { return ends_->finished == 1; }));
    // The text comes from the origin, so the same request went on through the proxy once the login
    // was accepted. The typed name is then found in the proxy user name.
    EXPECT_EQ(r->responseString(), "through");
    EXPECT_EQ(r->proxyUsername(), "pat");
    // Proxy credentials have a store of their own. An entry left there could answer the proxy in a
    // later test before any dialog was shown.
    for (auto& e : NetHTTPRequest::sessionProxyCredentialsStore())
        NetHTTPRequest::removeProxyAuthenticationCredentialsFromSessionStore(e.credentials);
}

TEST_F(AuthenticationDialogTest, NtlmAsksForTheDomainToo) {
    HttpFake shop;
    auto log = std::make_shared<fakes::NtlmLog>();
    shop.route("/", fakes::ntlmArea({"SHOP", "ann", "good"}, log));
    auto r = start(shop, "/a");
    ASSERT_TRUE(runMainUntil([&] { return showing(r); }));
    auto dialog = NetAuthenticationDialog::currentDialog();
    EXPECT_EQ(dialog->tableView()->numberOfSections(), 2);
    ASSERT_TRUE(driver_.typeInto(ViewQuery::byPlaceholder("User"), "ann"));
    ASSERT_TRUE(driver_.typeInto(ViewQuery::byPlaceholder("Password"), "good"));
    ASSERT_TRUE(driver_.typeInto(ViewQuery::byPlaceholder("Domain"), "SHOP"));
    ASSERT_TRUE(driver_.tap(ViewQuery::byText("Login")));
    ASSERT_TRUE(runMainUntil([&] { return ends_->finished == 1; }));
    EXPECT_EQ(r->responseString(), "welcome");
    // The first entry is the unanswered request that raised the dialog; the other two follow the
    // login. The last one carries the domain as typed, which shows that the third field reached
    // the server.
    EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"challenge", "negotiate", "accepted SHOP\\ann"}));
}

TEST_F(AuthenticationDialogTest, ASynchronousRequestOnTheMainThreadCannotWaitForIt) {
    // Its wait holds the main loop, which the dialog needs: it fails at once instead of hanging.
    HttpFake shop;
    shop.route("/", basicArea("shop"));
    auto r = NetHTTPRequest::requestWithURL(URL::parse(shop.url("/a")));
    r->setShouldPresentAuthenticationDialog(true);
    // Runs on the main thread and returns only when the request has ended, so the error can be
    // read without running the loop.
    r->startSynchronous();
    ASSERT_NE(r->error(), nullptr);
    EXPECT_EQ(r->error()->code, NetAuthenticationErrorType);
    EXPECT_EQ(NetAuthenticationDialog::currentDialog(), nullptr);
}
