#pragma once
// Two ready-made views of the Lark client that the application offers but
// never opens.
//
// LKSendView is a dialog in which the user writes a status of at most 140
// counted characters (a character of three UTF-8 bytes counts 1, shorter ones
// half, the sum rounded up), optionally with a picture, and sends it through
// its own engine. It reports to its delegate and stays open after sending;
// the close button takes it away.
//
// LKLogInAlertView is an alert with fields for the Lark user name and
// password; "登录" with both filled hands them to its delegate, with either
// empty it keeps the alert open.
//
// Neither stores anything. Main thread only; delegates are not owned.
#include <memory>
#include <optional>
#include <string>

#include "Classes/account/social/lk_engine.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "platform/ui/text_view.h"
#include "platform/ui/view.h"

class LKSendView;

class LKSendViewDelegate {
public:
    virtual ~LKSendViewDelegate() = default;
    virtual void sendViewWillAppear(LKSendView&) {}
    virtual void sendViewDidAppear(LKSendView&) {}
    virtual void sendViewWillDisappear(LKSendView&) {}
    virtual void sendViewDidDisappear(LKSendView&) {}
    virtual void sendViewDidFinishSending(LKSendView&) {}
    virtual void sendViewDidFailWithError(LKSendView&, const LKError&) {}
    virtual void sendViewNotAuthorized(LKSendView&) {}
    virtual void sendViewAuthorizeExpired(LKSendView&) {}
};

// True on a pad.
bool LKSendViewDeviceIsPad();

class LKSendView : public platform::View, public platform::TextViewDelegate, public LKEngineDelegate {
public:
    static constexpr int kMaxLength = 140;

    // Builds the dialog and its own engine (whose delegate it is).
    static std::shared_ptr<LKSendView> create(const std::string& appKey, const std::string& appSecret,
                                              const std::string& text, std::shared_ptr<const platform::Image> image);
    LKSendView();
    ~LKSendView() override;
    std::string className() const override { return "LKSendView"; }

    void show(bool animated);
    void hide(bool animated);
    void onCloseButtonTouched() { hide(true); }
    void onSendButtonTouched();
    void onClearTextButtonTouched();
    void onClearImageButtonTouched();

    static int textLength(const std::string& text);
    void calculateTextLength();

    void textViewDidChange(platform::TextView&) override { calculateTextLength(); }
    bool textViewShouldChangeTextInRange(platform::TextView&, platform::TextRange, const std::string&) override {
        return true;
    }

    void engineRequestDidSucceedWithResult(LKEngine&, const platform::Value&) override;
    void engineRequestDidFailWithError(LKEngine&, const LKError& error) override;
    void engineNotAuthorized(LKEngine&) override;
    void engineAuthorizeExpired(LKEngine&) override;

    void sizeToFitOrientation(int orientation);
    void deviceOrientationDidChange();
    void keyboardWillShow();
    void keyboardWillHide();
    void bounceOutAnimationStopped();
    void bounceInAnimationStopped();
    void bounceNormalAnimationStopped() { allAnimationsStopped(); }
    void allAnimationsStopped();
    void hideAndCleanUp();

    const std::string& contentText() const { return contentText_; }
    void setContentText(std::string t) { contentText_ = std::move(t); }
    const std::shared_ptr<const platform::Image>& contentImage() const { return contentImage_; }
    void setContentImage(std::shared_ptr<const platform::Image> i) { contentImage_ = std::move(i); }
    std::shared_ptr<LKSendViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<LKSendViewDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<LKEngine>& engine() const { return engine_; }
    const std::shared_ptr<platform::TextView>& contentTextView() const { return contentTextView_; }
    const std::shared_ptr<platform::ImageView>& contentImageView() const { return contentImageView_; }
    const std::shared_ptr<platform::Button>& sendButton() const { return sendButton_; }
    const std::shared_ptr<platform::Button>& clearImageButton() const { return clearImageButton_; }
    const std::shared_ptr<platform::Label>& wordCountLabel() const { return wordCountLabel_; }
    const std::shared_ptr<platform::View>& panelView() const { return panelView_; }
    bool isKeyboardShowing() const { return isKeyboardShowing_; }

private:
    void build(const std::string& text, std::shared_ptr<const platform::Image> image);
    void placeClearImageButton();

    std::shared_ptr<platform::TextView> contentTextView_;
    std::shared_ptr<platform::ImageView> contentImageView_;
    std::shared_ptr<platform::Button> sendButton_, closeButton_, clearTextButton_, clearImageButton_;
    std::shared_ptr<platform::Label> titleLabel_, wordCountLabel_;
    std::shared_ptr<platform::View> panelView_;
    std::shared_ptr<platform::ImageView> panelImageView_;
    std::string contentText_;
    std::shared_ptr<const platform::Image> contentImage_;
    int previousOrientation_ = 0;
    bool isKeyboardShowing_ = false;
    std::shared_ptr<LKEngine> engine_;
    std::weak_ptr<LKSendViewDelegate> delegate_;
};

class LKLogInAlertView;

class LKLogInAlertViewDelegate : public platform::AlertViewDelegate {
public:
    virtual void logInAlertViewLogInWithUserID(LKLogInAlertView&, const std::string& /*userID*/,
                                               const std::string& /*password*/) {}
};

class LKLogInAlertView : public platform::AlertView {
public:
    static std::shared_ptr<LKLogInAlertView> create();
    LKLogInAlertView();
    std::string className() const override { return "LKLogInAlertView"; }

    void dismissWithClickedButtonIndex(int index, bool animated) override;

    std::shared_ptr<LKLogInAlertViewDelegate> logInDelegate() const { return logInDelegate_.lock(); }
    void setDelegate(std::weak_ptr<LKLogInAlertViewDelegate> d);
    const std::shared_ptr<platform::TextField>& userIDTextField() const { return userIDTextField_; }
    const std::shared_ptr<platform::TextField>& passwordTextField() const { return passwordTextField_; }

private:
    void build();

    std::shared_ptr<platform::TextField> userIDTextField_, passwordTextField_;
    std::weak_ptr<LKLogInAlertViewDelegate> logInDelegate_;
};
