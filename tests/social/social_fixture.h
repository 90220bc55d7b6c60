/*
 * Records a Quill session's delegate calls as short texts, and its API responses in full, for
 * tests that run against the local service.
 */
#pragma once
// The sign-in fixture around the local Quill service, and a recorder of what
// the session tells its delegate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Classes/account/social/quill_oauth.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/animation.h"
#include "tests/fakes/quill/quill_service.h"
#include "tests/social/sign_in_fixture.h"

class SessionRecorder : public QuillSessionDelegate {
public:
    std::vector<std::string> journal;
    std::vector<APIResponse> responses;
    void quillDidLogin() override { journal.push_back("login"); }
    void quillDidNotLogin(bool cancelled) override {
        journal.push_back(cancelled ? "not login (cancelled)" : "not login");
    }
    void quillDidNotNetWork() override { journal.push_back("no network"); }
    // The entry carries the return code, so "user info 0" is a success and "user info 1" an error.
    void getUserInfoResponse(const APIResponse& r) override {
        journal.push_back("user info " + std::to_string(r.retCode));
        responses.push_back(r);
    }
    void uploadPicResponse(const APIResponse& r) override {
        journal.push_back("upload " + std::to_string(r.retCode));
        responses.push_back(r);
    }
};

class SocialTest : public SignInServiceTest<fakes::QuillService> {
protected:
    // The base class writes the service's address under this key of the string table, which points
    // the session at the local service.
    SocialTest() : SignInServiceTest("QUILL_API_BASE") {}
};
