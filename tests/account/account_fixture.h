#pragma once
// The application with its account screens against the local community
// service (seed account tester / corvane123), launched to the home tab. The
// application store's lookup is played by the shell fixture's HTTP fake;
// the barcode reader is a fake.

#include <memory>
#include <string>

#include "Classes/account/account_screens.h"
#include "Classes/shell/app_delegate.h"
#include "platform/ui/application.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/outline.h"
#include "platform/ui/web_view.h"
#include "tests/fakes/services/fake_services.h"
#include "tests/shell/shell_fixture.h"
#include "tools/community_service/community_service.h"

namespace accounttest {

class AccountTest : public shelltest::ShellTest {
protected:
    AccountTest() {
        BarcodeServices::install(barcode_);
        account::registerScreens();
        std::string error;
        service_ = community::CommunityService::start(&error);
        if (!service_) {
            ADD_FAILURE() << "the community service did not start: " << error;
            return;
        }
        const std::string overlay = home_.file("account.strings");
        std::ofstream out(overlay);
        out << service_->stringsOverlay();
        out << "\"STORE_HOST\" = \"127.0.0.1:" << server_.port() << "\";\n";
        out << "\"STORE_APP_ID\" = \"4242\";\n";
        out.close();
        EXPECT_TRUE(platform::Bundle::main().setStringsOverlay(overlay, &error)) << error;
    }
    ~AccountTest() override {
        for (auto& p : platform::shownPanels()) p->dismissWithClickedButtonIndex(-1, false);
        if (auto w = driver_.window()) w->endEditing(true);
        platform::Keyboard::shared().resetForTesting();
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
        if (service_) service_->stop();
        account::unregisterScreens();
        BarcodeServices::install(nullptr);
        platform::WebView::setPageLoader(nullptr);
    }

    // Launches and runs until the splash has handed over to the container.
    std::shared_ptr<CorvaneAppDelegate> launchToHome() {
        auto d = std::make_shared<CorvaneAppDelegate>();
        platform::Application::shared().setDelegate(d);
        platform::Application::shared().launch();
        EXPECT_TRUE(pump([&] { return d->mainViewConroller() != nullptr; }));
        app_ = d;
        return d;
    }
    // Launches and opens the more tab.
    void launchToMore() {
        launchToHome();
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("更多")));
        ASSERT_EQ(screen(), "MoreViewController") << driver_.describe();
    }
    std::string screen() {
        auto vc = platform::visibleViewController(driver_.window());
        return vc ? vc->className() : std::string();
    }
    template <typename T>
    std::shared_ptr<T> top() {
        return std::dynamic_pointer_cast<T>(platform::visibleViewController(driver_.window()));
    }
    // The message of the alert showing now, or "(none)".
    std::string alertMessage() {
        auto panel = driver_.shownPanel();
        return panel ? panel->message() : "(none)";
    }
    std::string networkText() { return platform::Bundle::main().localizedString("ERR_NETWORK", ""); }
    // Fills the login screen's fields and taps its login button.
    void logInWith(const std::string& name, const std::string& password) {
        auto field = [&](const char* placeholder) {
            return driver_.find(platform::ViewQuery::byPlaceholder(placeholder));
        };
        ASSERT_TRUE(driver_.tap(field("用户名")));
        ASSERT_TRUE(driver_.type(name));
        ASSERT_TRUE(driver_.tap(field("密码")));
        ASSERT_TRUE(driver_.type(password));
        ASSERT_TRUE(driver_.tap(platform::ViewQuery::byTitle("登录")));
    }

    std::shared_ptr<fakes::FakeBarcode> barcode_ = std::make_shared<fakes::FakeBarcode>();
    std::unique_ptr<community::CommunityService> service_;
    std::shared_ptr<CorvaneAppDelegate> app_;
};

}  // namespace accounttest
