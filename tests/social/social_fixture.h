#pragma once
// A clean view system with the real clock, the HTTP-backed web view and the
// local Quill service, whose address the string table points at.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Classes/account/social/quill_oauth.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "platform/web/http_web_pages.h"
#include "tests/fakes/quill/quill_service.h"
#include "tests/support/temp_home.h"

class SessionRecorder : public QuillSessionDelegate {
public:
    std::vector<std::string> journal;
    std::vector<APIResponse> responses;
    void quillDidLogin() override { journal.push_back("login"); }
    void quillDidNotLogin(bool cancelled) override {
        journal.push_back(cancelled ? "not login (cancelled)" : "not login");
    }
    void quillDidNotNetWork() override { journal.push_back("no network"); }
    void getUserInfoResponse(const APIResponse& r) override {
        journal.push_back("user info " + std::to_string(r.retCode));
        responses.push_back(r);
    }
    void uploadPicResponse(const APIResponse& r) override {
        journal.push_back("upload " + std::to_string(r.retCode));
        responses.push_back(r);
    }
};

class SocialTest : public ::testing::Test {
protected:
    SocialTest() {
        platform::RunLoop::main().reset();
        platform::Application::resetForTesting();
        window_ = std::make_shared<platform::Window>();
        window_->makeKeyAndVisible();
        service_ = fakes::QuillService::start({});
        std::string overlay = home_.file("quill.strings");
        std::ofstream(overlay) << "\"QUILL_API_BASE\" = \"" << service_->apiBase() << "\";\n";
        platform::Bundle::main().setStringsOverlay(overlay);
        platform::installHTTPWebPages();
    }
    ~SocialTest() override {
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
    std::unique_ptr<fakes::QuillService> service_;
};
