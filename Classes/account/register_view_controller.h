#pragma once
// The registration form: user name, password twice and e-mail address,
// checked here first (lengths in GB18030 bytes), then sent to the community
// server. A refusal that offers other names shows a panel with two of them;
// from then on the name comes from the panel's field. Success stores the
// login state and hands over to the main container's loginSuccess. Main
// thread only; the request is synchronous.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/base_view_controller.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/text_field.h"

class RegisterViewController : public BaseUIViewController, public platform::TextFieldDelegate {
public:
    RegisterViewController();
    std::string className() const override { return "RegisterViewController"; }
    void viewDidLoad() override;

    void goRegister();
    // The radio buttons: tag 1 picks the first suggestion, anything else the second.
    void selectUsername(platform::Control& sender);
    void viewPressed();

    bool textFieldShouldReturn(platform::TextField& field) override;
    void textFieldDidBeginEditing(platform::TextField& field) override;
    void textFieldDidEndEditing(platform::TextField& field) override;

    // The first failing local check's message, or nothing when the entries pass.
    static std::optional<std::string> checkEntries(const std::string& name, const std::string& password,
                                                   const std::string& confirmation, const std::string& email);
    static bool validateEmail(const std::string& email);
    static bool validateName(const std::string& name);

    std::shared_ptr<platform::View> viewComm() const { return viewComm_; }
    std::shared_ptr<platform::TextField> userName() const { return userName_; }

private:
    std::shared_ptr<platform::TextField> tfUserName_, tfPassWord_, tfPassWordConfirm_, tfEmail_, userName_;
    std::shared_ptr<platform::View> viewComm_;
    std::shared_ptr<platform::Label> lblComm1_, lblComm2_;
    std::shared_ptr<platform::Button> btnComm1_, btnComm2_;
};
