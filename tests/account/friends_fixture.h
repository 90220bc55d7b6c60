#pragma once
// The account fixture with what the friends, binding and feedback screens
// need: the seed account logged in, a fake voice input, a phone book of the
// test's own, a composer that can send, and a way to start the community
// service again from edited fixtures.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes/shell/contacts_source.h"
#include "net/json.h"
#include "platform/foundation/device.h"
#include "platform/messages/message_compose.h"
#include "tests/account/account_fixture.h"

namespace accounttest {

class FriendsTest : public AccountTest {
protected:
    FriendsTest() {
        VoiceInputServices::install(voice_);
        platform::MessageComposeViewController::clearSentMessages();
        platform::MessageComposeViewController::setCanSendText(true);
    }
    ~FriendsTest() override {
        for (auto& p : platform::shownPanels()) p->dismissWithClickedButtonIndex(-1, false);
        VoiceInputServices::install(nullptr);
        ContactsSource::install(nullptr);
        platform::MessageComposeViewController::useEnvironment();
        platform::Device::reset();
    }

    // The seed account's session, as a login would leave it.
    void logInSeed() {
        auto session = service_->openSession("tester");
        ASSERT_TRUE(session);
        LoginState::store(session->sid, session->userid, "tester", std::nullopt);
    }
    // Home, the more tab, logged in, then the invitations screen with its list loaded.
    void openInvitations() {
        launchToMore();
        logInSeed();
        ASSERT_TRUE(driver_.selectRow({2, 1}));
        ASSERT_EQ(screen(), "inviteViewController") << driver_.describe();
        ASSERT_TRUE(pump([&] { return !service_->requests("URL_getMyInviteFriends").empty() && !busy(); }));
        drain();
    }
    bool busy() {
        return BPActivityIndicator::exists() && !BPActivityIndicator::currentIndicator()->isHidden() &&
               BPActivityIndicator::currentIndicator()->superview() != nullptr;
    }
    // Starts the service again from its present state changed by `edit`.
    void editFixtures(const std::function<void(platform::Value& state)>& edit) {
        auto state = JSONValue(std::string_view(service_->stateJson()));
        ASSERT_TRUE(state);
        edit(*state);
        service_->stop();
        community::CommunityService::Options options;
        options.fixturesJson = JsonWriter().stringWithObject(*state).value_or("");
        std::string error;
        service_ = community::CommunityService::start(options, &error);
        ASSERT_TRUE(service_) << error;
        const std::string overlay = home_.file("friends.strings");
        std::ofstream(overlay) << service_->stringsOverlay();
        ASSERT_TRUE(platform::Bundle::main().setStringsOverlay(overlay, &error)) << error;
    }
    // The seed account in `state`.
    static platform::Value seedAccount(platform::Value& state) { return state["accounts"][0]; }
    // The names of a request's fields, in order.
    static std::vector<std::string> names(const community::RecordedRequest& r) { return r.fieldNames(); }
    std::string lastField(const char* key, const char* field) {
        auto sent = service_->requests(key);
        return sent.empty() ? "(none)" : sent.back().field(field).value_or("(absent)");
    }
    std::string text(const char* key) { return platform::Bundle::main().localizedString(key, ""); }

    std::shared_ptr<fakes::FakeVoiceInput> voice_ = std::make_shared<fakes::FakeVoiceInput>();
};

}  // namespace accounttest
