/*
 * Drives the Quill sign-in dialog with scripted pages and a clock that moves only when told. A
 * test opens a dialog, which also runs the loop until it is idle, then follows a link, reports a
 * load error, presses the close button or posts a notification, and reads the delegate's journal.
 * A closing dialog leaves the window only after its fade, so the clock has to be advanced before
 * its absence can be checked.
 */
#include "Classes/account/social/quill_login_view.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/label.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"
#include "tests/support/temp_home.h"

namespace {

using platform::Value;

// The token and expiry stay as they were when the journal is cleared, so they have meaning only
// after a new "login" entry.
class DialogRecorder : public QuillLoginViewDelegate {
public:
    std::vector<std::string> journal;
    std::string token;
    std::optional<platform::TimePoint> expiry;
    void dialogDidNotComplete(QuillLoginView&) override { journal.push_back("not complete"); }
    void dialogDidFailWithError(QuillLoginView&, const platform::WebError& e) override {
        journal.push_back("error " + std::to_string(e.code));
    }
    void quillDialogLogin(const std::string& t, std::optional<platform::TimePoint> e) override {
        journal.push_back("login");
        token = t;
        expiry = e;
    }
    void quillDialogNotLogin(bool cancelled) override { journal.push_back(cancelled ? "cancel" : "not login"); }
    void quillDidNotNetWork() override { journal.push_back("no network"); }
};

class QuillLoginViewTest : public ::testing::Test {
protected:
    QuillLoginViewTest() : scope_(clock_) {
        // The run loop and the application are shared by the whole process. Both are reset here
        // and again in the destructor, so that work or windows left by one test do not reach the
        // next.
        platform::RunLoop::main().reset();
        platform::Application::resetForTesting();
        window_ = std::make_shared<platform::Window>();
        window_->makeKeyAndVisible();
        pages_ = std::make_shared<platform::ScriptedWebPages>();
        pages_->install();
        // The page is registered under its full address with the query, the same one that open()
        // builds from kPage and redirect_uri.
        pages_->page(kPage + "?redirect_uri=open.quill.invalid", "<html><title>Quill授权</title></html>");
    }
    ~QuillLoginViewTest() override {
        pages_->uninstall();
        window_.reset();
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
    }
    // Returns with the login page loaded and the dialog in the window, the state that each test
    // starts from.
    std::shared_ptr<QuillLoginView> open() {
        auto dialog = QuillLoginView::create(kPage, Value::dictionary({{"redirect_uri", "open.quill.invalid"}}), rec_);
        dialog->show();
        settle();
        return dialog;
    }
    // Turns the loop until it has nothing left to run. The clock stands still meanwhile, so this
    // alone does not bring a fade to its end.
    void settle() {
        while (platform::RunLoop::main().runOnce()) {}
    }
    // Lets the closing fade end.
    void fadeOut() {
        clock_.advance(std::chrono::seconds(1));
        settle();
    }

    const std::string kPage = "http://127.0.0.1:9/oauth2.0/authorize";
    testsupport::TempHome home_;
    // Must stay above scope_, which is built from it: members are built in the order of
    // declaration and destroyed in reverse, so the scope ends while the clock still exists.
    platform::ManualClock clock_;
    platform::ScopedClock scope_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<platform::ScriptedWebPages> pages_;
    std::shared_ptr<DialogRecorder> rec_ = std::make_shared<DialogRecorder>();
};

TEST_F(QuillLoginViewTest, ShowsThePageWithItsTitleAndQuery) {
    auto dialog = open();
    EXPECT_EQ(dialog->superview(), window_);
    // The title is taken from the page's own title element, as scripted in the constructor.
    EXPECT_EQ(dialog->title(), "Quill授权");
    EXPECT_FALSE(dialog->spinner()->isAnimating());
    EXPECT_EQ(dialog->frame().size.width, platform::Screen::applicationFrame().size.width);
    // The comma and the blank inside a value are escaped as %2C and %20.
    EXPECT_EQ(QuillLoginView::generateURL("http://q/a", Value::dictionary({{"scope", "get_user_info,x y"}})),
              "http://q/a?scope=get_user_info%2Cx%20y");
}

// A row with an outcome is a redirect that the dialog must catch; a row with an empty one is an
// ordinary page that must load. The host is compared without regard to case, and the slash before
// the fragment may be missing, but another path, another port or a longer host name is no match.
// The ten-year limit is inclusive: 315360000 seconds, 3650 days, is kept, and one second more
// gives the default.
TEST_F(QuillLoginViewTest, OnlyTheExactRedirectIsTakenAndNeverLoaded) {
    struct Case {
        std::string redirect;
        std::string outcome;  // journal after the navigation
        double seconds;       // expiry from now; -1 distant future
        // The value is cut at the plain ampersand before it is decoded. So a%2Bb%26c gives a+b&c,
        // where decoding first would end the token at b.
        std::string token;
    } cases[] = {
        {"http://open.quill.invalid/#access_token=a%2Bb%26c&expires_in=60", "login", 60, "a+b&c"},
        // A lifetime the clock cannot use (none, zero, negative, not a number,
        // past ten years) gives the default lifetime, never "no expiry".
        {"https://open.quill.invalid/?access_token=tok&expires_in=0", "login", kQuillDefaultTokenLifetimeSeconds,
         "tok"},
        {"http://open.quill.invalid/#access_token=tok&expires_in=-60", "login", kQuillDefaultTokenLifetimeSeconds,
         "tok"},
        {"http://open.quill.invalid/#access_token=tok&expires_in=99999999999999999999999", "login",
         kQuillDefaultTokenLifetimeSeconds, "tok"},
        {"http://open.quill.invalid/#access_token=tok&expires_in=1e300", "login", kQuillDefaultTokenLifetimeSeconds,
         "tok"},
        {"http://open.quill.invalid/#access_token=tok&expires_in=315360001", "login", kQuillDefaultTokenLifetimeSeconds,
         "tok"},
        {"http://open.quill.invalid/#access_token=tok&expires_in=315360000", "login", 315360000, "tok"},
        {"http://OPEN.quill.invalid#expires_in=5&access_token=tok", "login", 5, "tok"},
        {"http://open.quill.invalid/#access_token=tok", "login", kQuillDefaultTokenLifetimeSeconds, "tok"},
        {"http://open.quill.invalid/#access_token=&expires_in=60", "not complete,not login", 0, ""},
        {"http://open.quill.invalid/#error=access_denied", "not complete,not login", 0, ""},
        // Look-alikes load like any page.
        {"http://open.quill.invalid.evil.example/#access_token=tok", "", 0, ""},
        {"http://open.quill.invalid/other#access_token=tok", "", 0, ""},
        {"http://open.quill.invalid:8080/#access_token=tok", "", 0, ""},
        {"http://evil.example/?next=open.quill.invalid&xaccess_token=tok", "", 0, ""},
    };
    for (const auto& c : cases) {
        rec_->journal.clear();
        auto dialog = open();
        // A look-alike needs a page to load, while for a caught redirect this page must stay
        // unfetched.
        pages_->page(c.redirect, "<title>elsewhere</title>");
        // Counted after open(), because opening the dialog fetches the login page itself.
        size_t before = pages_->fetched().size();
        dialog->webView()->followLink(c.redirect);
        settle();
        std::string got;
        for (const auto& j : rec_->journal) got += (got.empty() ? "" : ",") + j;
        EXPECT_EQ(got, c.outcome) << c.redirect;
        bool taken = !c.outcome.empty();
        EXPECT_EQ(pages_->fetched().size(), before + (taken ? 0 : 1)) << "a redirect is never loaded: " << c.redirect;
        if (c.outcome == "login") {
            EXPECT_EQ(rec_->token, c.token);
            // Only fadeOut moves the clock, so now() still gives the moment of the login and the
            // expiry can be compared exactly: expires_in=60 means now plus 60 seconds.
            ASSERT_TRUE(rec_->expiry);
            if (c.seconds < 0)
                EXPECT_EQ(*rec_->expiry, platform::kDistantFuture);
            else
                EXPECT_EQ(*rec_->expiry, platform::now() + platform::fromSeconds(c.seconds)) << c.redirect;
            EXPECT_EQ(dialog->superview(), window_) << "the dialog waits for the open id";
        }
        // Without a usable token the dialog closes by itself, and is gone from the window once the
        // fade has run.
        if (c.outcome == "not complete,not login") {
            fadeOut();
            EXPECT_EQ(dialog->superview(), nullptr);
        }
        // Login and look-alike rows leave their dialog open, so it is closed here before the next
        // row opens another.
        dialog->dismiss(false);
    }
}

TEST_F(QuillLoginViewTest, PageFailuresAndTheCloseButton) {
    // A code counts only together with its domain: 102 is ignored from WebKitErrorDomain but
    // reported from NSURLErrorDomain. A reported failure gives two calls, first the error and then
    // the missing network.
    struct Case {
        platform::WebError error;
        std::string outcome;
    } cases[] = {
        {{"NSURLErrorDomain", -999, "cancelled"}, ""},
        {{"WebKitErrorDomain", 102, "interrupted"}, ""},
        {{"NSURLErrorDomain", 102, "something else"}, "error 102,no network"},
        {{"NSURLErrorDomain", -1004, "Could not connect"}, "error -1004,no network"},
    };
    for (const auto& c : cases) {
        rec_->journal.clear();
        auto dialog = open();
        // The callback is made directly on a dialog whose page has loaded, so no failing page has
        // to be scripted.
        dialog->didFailLoadWithError(*dialog->webView(), c.error);
        std::string got;
        for (const auto& j : rec_->journal) got += (got.empty() ? "" : ",") + j;
        EXPECT_EQ(got, c.outcome);
        fadeOut();
        // The dialog must be closed exactly when something was reported. After an ignored error it
        // is still in the window, even though the time of a fade has passed.
        EXPECT_EQ(dialog->superview() == nullptr, !c.outcome.empty());
        dialog->dismiss(false);
    }

    rec_->journal.clear();
    auto dialog = open();
    dialog->closeButton()->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
    // The button gives both calls in this order, and the second carries the cancelled flag that a
    // refused sign-in does not set.
    EXPECT_EQ(rec_->journal, (std::vector<std::string>{"not complete", "cancel"}));
    fadeOut();
    EXPECT_EQ(dialog->superview(), nullptr);
}

TEST_F(QuillLoginViewTest, TurnsWithTheStatusBarAndMakesRoomForTheKeyboard) {
    auto dialog = open();
    auto& app = platform::Application::shared();
    auto& center = platform::NotificationCenter::defaultCenter();
    // Read once before the turn and used for both checks: its height gives the landscape width,
    // its width the portrait one.
    platform::Rect frame = platform::Screen::applicationFrame();
    // Must come before the post: the notification carries no orientation, so the dialog has to get
    // it from the application.
    app.setStatusBarOrientation(platform::InterfaceOrientation::LandscapeRight);  // 3
    center.post(platform::kDeviceOrientationDidChangeNotification);
    fadeOut();
    EXPECT_EQ(dialog->orientation(), 3);
    EXPECT_EQ(dialog->bounds().size.width, std::floor(frame.size.height)) << "landscape swaps the sides";
    EXPECT_EQ(dialog->webView()->evaluatedScripts().back(), "document.body.setAttribute('orientation', 90);");
    size_t scripts = dialog->webView()->evaluatedScripts().size();
    center.post(platform::kDeviceOrientationDidChangeNotification);
    EXPECT_EQ(dialog->webView()->evaluatedScripts().size(), scripts) << "the orientation laid out already";

    // Measured after the turn has settled, as the height to which the keyboard checks compare.
    double before = dialog->webView()->frame().size.height;
    double title = 0;
    for (auto& v : dialog->subviews())
        if (auto label = std::dynamic_pointer_cast<platform::Label>(v)) title = label->frame().size.height;
    center.post(platform::kKeyboardWillShowNotification);
    // The web view grows by twice the height of the title label; a label 20 high would make it 40
    // taller. Hiding the keyboard must undo exactly that.
    EXPECT_EQ(dialog->webView()->frame().size.height, before + 2 * title);
    center.post(platform::kKeyboardWillHideNotification);
    EXPECT_EQ(dialog->webView()->frame().size.height, before);

    app.setStatusBarOrientation(platform::InterfaceOrientation::Portrait);
    center.post(platform::kDeviceOrientationDidChangeNotification);
    fadeOut();
    EXPECT_EQ(dialog->bounds().size.width, std::floor(frame.size.width));
    // Upright, the attribute is removed from the page instead of being set to 0.
    EXPECT_EQ(dialog->webView()->evaluatedScripts().back(), "document.body.removeAttribute('orientation');");

    dialog->dismiss(false);
    center.post(platform::kKeyboardWillShowNotification);
    EXPECT_FALSE(dialog->showingKeyboard()) << "a closed dialog no longer listens";
}

// An empty string means that the key is there without a value, and nullopt that the key is
// missing. The value ends at the next ampersand or at the end of the text, and a%20b is decoded to
// "a b".
TEST(QuillLoginViewStatic, StringFromUrl) {
    EXPECT_EQ(QuillLoginView::getStringFromUrl("x#access_token=a%20b", "access_token="), "a b");
    EXPECT_EQ(QuillLoginView::getStringFromUrl("x#access_token=&y=1", "access_token="), "");
    EXPECT_EQ(QuillLoginView::getStringFromUrl("x#y=1", "access_token="), std::nullopt);
}

}  // namespace
