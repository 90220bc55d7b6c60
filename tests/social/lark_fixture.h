/*
 * Turns the engine's delegate callbacks into a list of short words, so that a test can compare the
 * whole order of events at once. A derived test gets its engine from makeEngine, which reports
 * into the shared rec_, and then reads the journal, the window's subviews or the requests the
 * service received.
 */
#pragma once
// The sign-in fixture around the local Lark service, and a recorder of what
// an engine tells its delegate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/account/social/lk_engine.h"
#include "platform/ui/alert_view.h"
#include "tests/fakes/lark/lark_service.h"
#include "tests/social/sign_in_fixture.h"

// The nth entry of errors belongs to the nth failure word in the journal, counting login and
// request failures together.
class EngineRecorder : public LKEngineDelegate {
public:
    std::vector<std::string> journal;
    std::vector<LKError> errors;
    std::vector<platform::Value> results;
    void engineAlreadyLoggedIn(LKEngine&) override { journal.push_back("already"); }
    void engineDidLogIn(LKEngine&) override { journal.push_back("login"); }
    void engineDidFailToLogInWithError(LKEngine&, const LKError& e) override {
        journal.push_back("login failed");
        errors.push_back(e);
    }
    void engineDidLogOut(LKEngine&) override { journal.push_back("logout"); }
    void engineNotAuthorized(LKEngine&) override { journal.push_back("not authorized"); }
    void engineAuthorizeExpired(LKEngine&) override { journal.push_back("expired"); }
    void engineRequestDidFailWithError(LKEngine&, const LKError& e) override {
        journal.push_back("request failed");
        errors.push_back(e);
    }
    void engineRequestDidSucceedWithResult(LKEngine&, const platform::Value& r) override {
        journal.push_back("result");
        results.push_back(r);
    }
    std::string joined() const {
        std::string out;
        // The comma goes before each word but the first, so an empty journal gives an empty string
        // and not a lone comma.
        for (const auto& j : journal) out += (out.empty() ? "" : ",") + j;
        return out;
    }
};

class LarkTest : public SignInServiceTest<fakes::LarkService> {
protected:
    LarkTest() : SignInServiceTest("LARK_API_BASE") {}
    // Engines made here share rec_, so the events of two engines in one test land in one journal.
    std::shared_ptr<LKEngine> makeEngine() {
        auto e = LKEngine::create("3917460285", "5fee80e7d6a67f0e804241c7be778fb8");
        e->setDelegate(rec_);
        e->setRedirectURI("http://");
        return e;
    }
    // The authorisation page shown in the window, if any.
    std::shared_ptr<LKAuthorizeWebView> shownPage() const {
        for (const auto& v : window_->subviews())
            if (auto page = std::dynamic_pointer_cast<LKAuthorizeWebView>(v)) return page;
        return nullptr;
    }
    std::vector<std::string> paths() const {
        // Entries look like "GET /2/users/show.json", in the order the service holds them.
        std::vector<std::string> out;
        for (const auto& r : service_->requests()) out.push_back(r.method + " " + r.path);
        return out;
    }

    std::shared_ptr<EngineRecorder> rec_ = std::make_shared<EngineRecorder>();
};
