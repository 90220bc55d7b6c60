#pragma once
// A clean view system with the real clock, the HTTP-backed web view and a
// local sign-in service, whose address the string table points at.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/bundle.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "platform/web/http_web_pages.h"
#include "tests/support/temp_home.h"

template <class Service>
class SignInServiceTest : public ::testing::Test {
protected:
    // `overlayKey`: the string table entry that names the service's address.
    explicit SignInServiceTest(const std::string& overlayKey) {
        platform::RunLoop::main().reset();
        platform::Application::resetForTesting();
        window_ = std::make_shared<platform::Window>();
        window_->makeKeyAndVisible();
        service_ = Service::start({});
        std::string overlay = home_.file("sign-in.strings");
        std::ofstream(overlay) << "\"" << overlayKey << "\" = \"" << service_->apiBase() << "\";\n";
        platform::Bundle::main().setStringsOverlay(overlay);
        platform::installHTTPWebPages();
    }
    ~SignInServiceTest() override {
        platform::WebView::setPageFetcher(nullptr);
        for (auto& p : platform::shownPanels()) p->dismissWithClickedButtonIndex(-1, false);
        window_.reset();
        platform::Bundle::main().clearStringsOverlay();
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
        service_->stop();
    }
    bool runUntil(const std::function<bool()>& pred) {
        return platform::RunLoop::main().runUntil(pred, std::chrono::seconds(10));
    }
    // Lets animations (a dialog fading out) finish.
    void runFor(double seconds) { platform::RunLoop::main().runFor(platform::fromSeconds(seconds)); }

    testsupport::TempHome home_;
    std::shared_ptr<platform::Window> window_;
    std::unique_ptr<Service> service_;
};
