#pragma once
// Binding a mobile number to the community account, so that friends find each
// other through their phone books: the status page (the bound number and its
// state, with "绑定手机号码", "马上验证" or "删除"), the verification page
// (the number and the code sent by SMS) and the bound-number page (match the
// phone book, or unbind). The status page re-reads the binding each time it
// is shown. Plain screens; every request is synchronous on the main thread,
// without the busy indicator.

#include <memory>
#include <string>

#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"

class BindMobileViewController : public platform::ViewController, public platform::AlertViewDelegate {
public:
    static constexpr int kDeleteAlertTag = 99;
    static constexpr int kChangeUserAlertTag = 160432131;

    BindMobileViewController();
    std::string className() const override { return "BindMobileViewController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void getUserMobileBind();
    void showView();
    // Tag 1 binds a new number, 2 verifies the stored one, 3 asks to delete it.
    void goVerify(platform::Control& sender);
    int deleteBindMobile();
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;

    const std::string& telNumber() const { return telNumber_; }
    const std::string& status() const { return status_; }
    std::shared_ptr<platform::Label> lbltelnumber() const { return lbltelnumber_; }

private:
    std::string telNumber_;
    std::string status_ = "0";
    std::shared_ptr<platform::Button> bindMobileButton_, verifyButton_, delButton_;
    std::shared_ptr<platform::Label> lbltelnumber_, lblstatus_;
};

class VerifyViewController : public platform::ViewController, public platform::TextFieldDelegate {
public:
    static constexpr int kCodeButtonTag = 101;
    static constexpr int kCodeButtonPause = 30;  // seconds before a code can be asked for again

    VerifyViewController();
    std::string className() const override { return "VerifyViewController"; }
    void viewDidLoad() override;
    void viewDidUnload() override;

    void setMobile(std::string m) { mobile_ = std::move(m); }
    const std::string& mobile() const { return mobile_; }
    // "initVerify" (a new number) or "fastVerify" (the stored number: a code is asked for at once).
    void setVerifyFlg(std::string f) { verifyFlg_ = std::move(f); }

    // Asks for a code and opens the code entry.
    void getVerifyView();
    // The reply's code; 0 when nothing was sent.
    int sendIdentifyingCode();
    void goBind();
    void setVerifyEnable(const std::shared_ptr<platform::Control>& control);

    bool textFieldShouldChangeCharacters(platform::TextField& field, platform::TextRange range,
                                         const std::string& replacement) override;
    void textFieldDidBeginEditing(platform::TextField& field) override;
    bool textFieldShouldEndEditing(platform::TextField& field) override;

    std::shared_ptr<platform::TextField> inputNumberField() const { return inputNumberField_; }
    std::shared_ptr<platform::TextField> inputverifyNumber() const { return inputverifyNumber_; }
    std::shared_ptr<platform::View> verifyView() const { return verifyView_; }
    std::shared_ptr<platform::Button> codeButton() const { return codeButton_; }

private:
    std::string enteredNumber() const;

    std::string mobile_;
    std::string verifyFlg_ = "initVerify";
    std::shared_ptr<platform::TextField> inputNumberField_, inputverifyNumber_;
    std::shared_ptr<platform::View> verifyView_;
    std::shared_ptr<platform::Button> nextButton_, codeButton_;
};

class BindSuccessViewController : public platform::ViewController, public platform::AlertViewDelegate {
public:
    static constexpr int kContactsAlertTag = 1;
    static constexpr int kUnbindAlertTag = 2;

    BindSuccessViewController();
    std::string className() const override { return "BindSuccessViewController"; }
    void viewDidLoad() override;

    void setMobile(std::string m) { mobile_ = std::move(m); }
    const std::string& mobile() const { return mobile_; }
    void pressBack();
    void goContacts();
    void cancleBindMobile();
    void alertViewDidDismissWithButtonIndex(platform::AlertView& alert, int index) override;
    // The reply's code (0 when there was no reply).
    int uploadPhoneBook();

    std::shared_ptr<platform::Label> lblMobile() const { return lblMobile_; }

private:
    std::string mobile_;
    std::shared_ptr<platform::Label> lblMobile_;
};
