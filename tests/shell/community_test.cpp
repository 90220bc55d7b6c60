// The application against the local community service with its seed data,
// in process: launch, city list, silent login and the tabs, as a person at
// the terminal would see them through the outline.

#include "Classes/shell/app_delegate.h"
#include "platform/ui/application.h"
#include "platform/ui/outline.h"
#include "tests/shell/shell_fixture.h"
#include "tools/community_service/community_service.h"

namespace shelltest {
namespace {

// Each test gets its own service and its own strings overlay in the temporary home, so faults and
// recorded requests do not carry over.
class CommunityTest : public ShellTest {
protected:
    // A constructor cannot use the ASSERT macros, so a failed start is recorded and service_ stays
    // null. That is why the tests begin by asserting service_.
    CommunityTest() {
        std::string error;
        service_ = community::CommunityService::start(&error);
        if (!service_) {
            ADD_FAILURE() << "the community service did not start: " << error;
            return;
        }
        // The overlay must be installed before a launch, because the application reads its strings
        // from the main bundle while it starts.
        std::string overlay = home_.file("community.strings");
        EXPECT_TRUE(service_->writeStringsOverlay(overlay, &error)) << error;
        EXPECT_TRUE(platform::Bundle::main().setStringsOverlay(overlay, &error)) << error;
    }
    // The application and the main loop are reset while the service still runs, so nothing of
    // theirs is left to call it once it stops.
    ~CommunityTest() override {
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
        if (service_) service_->stop();
    }

    // Launches and runs until the splash has handed over to the container.
    std::shared_ptr<CorvaneAppDelegate> launchToHome() {
        // The delegate is set before launch, which calls into it. On a timeout the expectation
        // fails but the delegate is still returned.
        auto d = std::make_shared<CorvaneAppDelegate>();
        platform::Application::shared().setDelegate(d);
        platform::Application::shared().launch();
        EXPECT_TRUE(pump([&] { return d->mainViewConroller() != nullptr; }));
        return d;
    }
    // Class name of the screen a person would see, whichever stack holds it.
    std::string screen() { return platform::visibleViewController(driver_.window())->className(); }

    std::unique_ptr<community::CommunityService> service_;
};

TEST_F(CommunityTest, FirstLaunchShowsHomeWithTheServersCitiesAndRoutesShareToLogin) {
    ASSERT_TRUE(service_);
    auto d = launchToHome();
    // The list arrives on its own after the main view, and setDefaultCity needs it to find the id
    // and number that go with the name.
    ASSERT_TRUE(pump([&] { return !d->cityList().isNull(); }));
    d->setDefaultCity();
    EXPECT_EQ(d->cityName(), "杭州");
    EXPECT_EQ(d->cityId().intValue(), 383);
    EXPECT_EQ(d->cityNumber().intValue(), 291000);
    // One launch asks for the list once.
    EXPECT_EQ(service_->requests("URL_getCityNumber").size(), 1u);
    EXPECT_TRUE(service_->requests("URL_login").empty()) << "nothing stored, no silent login";

    EXPECT_EQ(screen(), "NearViewController") << driver_.describe();
    // The outline marks the chosen tab.
    EXPECT_NE(driver_.describe().find("button \"附近\" selected\n"), std::string::npos) << driver_.describe();
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("更多")));
    EXPECT_EQ(screen(), "MoreViewController");
    EXPECT_NE(driver_.describe().find("button \"更多\" selected\n"), std::string::npos) << driver_.describe();
    // Choosing a tab must also take the mark off the one chosen before.
    EXPECT_EQ(driver_.describe().find("button \"附近\" selected"), std::string::npos) << driver_.describe();
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("分享")));
    EXPECT_EQ(screen(), "LoginViewController");
    // Backing out of the login returns to the tab it was opened from, not to the home tab.
    ASSERT_TRUE(driver_.back());
    EXPECT_EQ(screen(), "MoreViewController");
}

// A stored name and password are enough to replace an old session: the login goes out during
// launch, the session id changes and the user id stays, so share skips the login screen.
TEST_F(CommunityTest, SilentLoginWithTheSeedAccountLetsShareOpenThePicker) {
    ASSERT_TRUE(service_);
    LoginState::store("stale", "10001", "tester", std::string("corvane123"));
    launchToHome();
    auto logins = service_->requests("URL_login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].field("username"), "tester");
    EXPECT_TRUE(LoginState::isLoggedIn());
    EXPECT_NE(LoginState::sid(), "stale");
    EXPECT_EQ(LoginState::uid(), "10001");

    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("分享")));
    EXPECT_EQ(screen(), "SelectStoreViewController");
}

// A refusal by the server ends the stored login and wipes the password, so the next launch has
// nothing to send.
TEST_F(CommunityTest, RefusedSilentLoginLogsOutAndShareAsksForALogin) {
    ASSERT_TRUE(service_);
    LoginState::store("stale", "10001", "tester", std::string("corvane123"));
    // The fault has to be set before the launch, since the silent login is sent while it runs.
    service_->setFault("URL_login", community::Fault::refuse(0, "密码错误", true));
    launchToHome();
    EXPECT_FALSE(LoginState::isLoggedIn());
    EXPECT_EQ(LoginState::password(), "");
    ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("分享")));
    EXPECT_EQ(screen(), "LoginViewController");
}

}  // namespace
}  // namespace shelltest
