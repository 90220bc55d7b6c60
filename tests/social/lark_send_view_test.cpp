/*
 * Checks the text count, the send dialog and the login alert by working their controls and reading
 * what follows: delegate journals, the panel shown and the requests that reach the local service.
 * The counting test needs no fixture. The others run on LarkTest and log in by handing the
 * dialog's engine a token, so no authorisation page takes part.
 */
#include "Classes/account/social/lk_send_view.h"

#include <gtest/gtest.h>

#include "lark_fixture.h"
#include "platform/ui/ui_driver.h"

namespace {

// The halves are added up first and raised once at the end: 好a is 1 + 0.5, raised to 2. Raising
// each character by itself would turn 280 letters into 280 instead of 140.
TEST(LarkSendViewCountTest, CountsWholeAndHalfCharacters) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        std::string text;
        int length;
    } cases[] = {
        {"", 0},    {repeat("店", 140), 140}, {repeat("a", 280), 140}, {repeat("a", 281), 141},  // the half is raised
        {"é", 1},                             // two bytes: half, raised
        {"好a", 2}, {"\xF0\x9F\x8D\x9C", 1},  // four bytes: two halves
    };
    for (const auto& c : cases) EXPECT_EQ(LKSendView::textLength(c.text), c.length) << c.text;
}

// Keeps only the order of events; the error passed with a failure is dropped.
class SendRecorder : public LKSendViewDelegate {
public:
    std::vector<std::string> journal;
    void sendViewWillAppear(LKSendView&) override { journal.push_back("will appear"); }
    void sendViewDidAppear(LKSendView&) override { journal.push_back("did appear"); }
    void sendViewWillDisappear(LKSendView&) override { journal.push_back("will disappear"); }
    void sendViewDidDisappear(LKSendView&) override { journal.push_back("did disappear"); }
    void sendViewDidFinishSending(LKSendView&) override { journal.push_back("sent"); }
    void sendViewDidFailWithError(LKSendView&, const LKError&) override { journal.push_back("failed"); }
    void sendViewNotAuthorized(LKSendView&) override { journal.push_back("not authorized"); }
    void sendViewAuthorizeExpired(LKSendView&) override { journal.push_back("expired"); }
};

class LarkSendViewTest : public LarkTest {
protected:
    // An empty text and a null image are both accepted. Views made here share sendRec_, so their
    // events land in one journal.
    std::shared_ptr<LKSendView> makeView(const std::string& text, std::shared_ptr<const platform::Image> image) {
        auto v = LKSendView::create("3917460285", "5fee80e7d6a67f0e804241c7be778fb8", text, std::move(image));
        v->setDelegate(sendRec_);
        return v;
    }
    // Calls the engine's success callback directly, so that no page has to be answered. The token
    // and user come from the service's options, so the requests that follow carry what the local
    // service accepts.
    void logIn(LKEngine& engine) {
        auto authorize = LKAuthorize::create("3917460285", "s");
        engine.authorizeDidSucceedWithAccessToken(*authorize, service_->options().token, service_->options().uid, 3600);
    }
    std::shared_ptr<SendRecorder> sendRec_ = std::make_shared<SendRecorder>();
    platform::UIDriver driver_{nullptr};
};

// The label shows what is left of 140: 0 at 140 characters, -1 at 141. Zero left still allows
// sending; only a negative rest turns the button off.
TEST_F(LarkSendViewTest, TheCountGatesTheSendButton) {
    std::string full;
    for (int i = 0; i < 140; ++i) full += "店";
    auto view = makeView(full, nullptr);
    EXPECT_EQ(view->wordCountLabel()->text(), "0");
    EXPECT_TRUE(view->sendButton()->isEnabled());
    view->contentTextView()->setText(full + "店");
    // Makes the call that typing would cause, so that the new text is counted.
    view->textViewDidChange(*view->contentTextView());
    EXPECT_EQ(view->wordCountLabel()->text(), "-1");
    EXPECT_EQ(view->wordCountLabel()->textColor(), platform::Color::red());
    EXPECT_FALSE(view->sendButton()->isEnabled());
    // Clearing has to renew the count by itself, as no textViewDidChange call follows here.
    view->onClearTextButtonTouched();
    EXPECT_EQ(view->wordCountLabel()->text(), "140");
    EXPECT_TRUE(view->sendButton()->isEnabled()) << "the send button stays enabled for an empty text";
}

TEST_F(LarkSendViewTest, SendsThroughItsEngineAndStaysOpen) {
    // Four bytes for each pixel: 40 * 20 * 4 gives 3200.
    auto picture = platform::Image::fromPixels(40, 20, std::vector<uint8_t>(40 * 20 * 4, 128));
    auto view = makeView("", picture);
    // 40 by 20 becomes 120 by 60, the same factor of 3 on both sides, so the picture keeps its
    // shape.
    EXPECT_EQ(view->contentImageView()->frame().size.width, 120);
    EXPECT_EQ(view->contentImageView()->frame().size.height, 60);
    // With false, both words must be in the journal before show returns, as the loop is not turned
    // in between.
    view->show(false);
    EXPECT_EQ(sendRec_->journal, (std::vector<std::string>{"will appear", "did appear"}));

    // Empty: the alert, nothing sent.
    ASSERT_TRUE(driver_.tap(view->sendButton()));
    ASSERT_FALSE(platform::shownPanels().empty());
    EXPECT_EQ(platform::shownPanels().back()->message(), "请输入云雀内容");
    ASSERT_TRUE(driver_.answer("确定"));
    // An empty text stops the sending even though a picture is attached.
    EXPECT_TRUE(service_->requests().empty());

    view->contentTextView()->setText("这家面馆很好");
    ASSERT_TRUE(driver_.tap(view->sendButton()));
    EXPECT_EQ(sendRec_->journal.back(), "not authorized") << "the dialog's engine has no login yet";

    // The login must go into the dialog's own engine; one made with makeEngine would leave this
    // dialog unauthorised.
    logIn(*view->engine());
    ASSERT_TRUE(driver_.tap(view->sendButton()));
    // The last word is still "not authorized" when the wait begins, so it cannot end early.
    ASSERT_TRUE(runUntil([&] { return sendRec_->journal.back() == "sent"; }));
    EXPECT_EQ(service_->requests().back().path, "/2/statuses/upload.json");

    // Without the picture the status goes to update.json.
    ASSERT_TRUE(driver_.tap(view->clearImageButton()));
    EXPECT_TRUE(view->contentImageView()->isHidden());
    EXPECT_FALSE(view->contentImage());
    // Without this, the "sent" of the upload would end the next wait at once.
    sendRec_->journal.clear();
    ASSERT_TRUE(driver_.tap(view->sendButton()));
    ASSERT_TRUE(runUntil([&] { return !sendRec_->journal.empty(); }));
    EXPECT_EQ(sendRec_->journal.back(), "sent");
    EXPECT_EQ(service_->requests().back().path, "/2/statuses/update.json");
    // The text survives the first sending, so the second request carries it again.
    EXPECT_EQ(service_->requests().back().param("status"), "这家面馆很好");
    EXPECT_TRUE(view->window()) << "sending does not close the dialog";

    view->hide(false);
    EXPECT_EQ(sendRec_->journal.back(), "did disappear");
    EXPECT_FALSE(view->window());
}

TEST_F(LarkSendViewTest, KeyboardMovesThePanelOnce) {
    auto view = makeView("a", nullptr);
    view->show(false);
    EXPECT_EQ(view->panelView()->frame().origin.y, 63);
    view->keyboardWillShow();
    EXPECT_TRUE(runUntil([&] { return view->panelView()->frame().origin.y == 12; }));
    view->keyboardWillShow();  // a second notice changes nothing
    EXPECT_TRUE(view->isKeyboardShowing());
    // The first notice moved the panel up by 51, from 63 to 12. Had the second moved it again, to
    // -39, undoing one shift would bring it back only to 12, not to 63.
    view->keyboardWillHide();
    EXPECT_TRUE(runUntil([&] { return view->panelView()->frame().origin.y == 63; }));
}

// Joins user and password with a slash, so that one comparison covers both values and their order.
class AlertRecorder : public LKLogInAlertViewDelegate {
public:
    std::vector<std::string> logins;
    void logInAlertViewLogInWithUserID(LKLogInAlertView&, const std::string& user, const std::string& pw) override {
        logins.push_back(user + "/" + pw);
    }
};

TEST_F(LarkSendViewTest, LoginAlertNeedsBothFields) {
    auto alert = LKLogInAlertView::create();
    auto rec = std::make_shared<AlertRecorder>();
    alert->setDelegate(rec);
    alert->show();
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"取消", "登录"}));
    EXPECT_TRUE(alert->passwordTextField()->isSecureTextEntry());
    alert->userIDTextField()->setText("walker@lark.example");
    ASSERT_TRUE(driver_.answer("登录"));
    EXPECT_TRUE(alert->isVisible()) << "an empty password keeps the alert open";
    EXPECT_TRUE(rec->logins.empty());
    alert->passwordTextField()->setText("pw");
    ASSERT_TRUE(driver_.answer("登录"));
    EXPECT_FALSE(alert->isVisible());
    // A single entry shows that the first press, made with an empty password, was not reported.
    EXPECT_EQ(rec->logins, std::vector<std::string>{"walker@lark.example/pw"});

    auto other = LKLogInAlertView::create();
    other->setDelegate(rec);
    other->show();
    ASSERT_TRUE(driver_.answer("取消"));
    EXPECT_FALSE(other->isVisible());
    // The recorder is shared with the first alert, so the count staying at 1 means that cancelling
    // reported nothing.
    EXPECT_EQ(rec->logins.size(), 1u);
}

}  // namespace
