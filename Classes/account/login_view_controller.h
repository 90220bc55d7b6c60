#pragma once
// The login screen: the community account (user name and password), the two
// social sign-in services, and the way to the registration form. A stored
// user name and password log in at once unless the opener asked to change
// the user ("changeUser"). Every successful login stores the login state and
// hands over to the main container's loginSuccess. Main thread only; the
// community requests are synchronous.

#include <memory>
#include <string>
#include <vector>

#include "Classes/account/social/quill_oauth.h"
#include "Classes/account/social/social_sign_in.h"
#include "Classes/shell/base_view_controller.h"
#include "platform/ui/button.h"
#include "platform/ui/text_field.h"

class LoginViewController : public BaseUIViewController,
                            public platform::TextFieldDelegate,
                            public QuillSessionDelegate,
                            public LKEngineDelegate {
public:
    LoginViewController();
    ~LoginViewController() override;
    std::string className() const override { return "LoginViewController"; }
    void viewDidLoad() override;
    void viewDidUnload() override;

    // The community account's login with the texts of the two fields.
    void login();
    void loginWithQuill();
    void loginWithLark();
    void registerClick();
    void viewPressed();

    bool textFieldShouldReturn(platform::TextField& field) override;

    void quillDidLogin() override;
    void quillDidNotLogin(bool cancelled) override;
    void quillDidNotNetWork() override;
    void getUserInfoResponse(const APIResponse& response) override;

    void engineDidLogIn(LKEngine& engine) override;
    void engineRequestDidSucceedWithResult(LKEngine& engine, const platform::Value& result) override;
    void engineDidFailToLogInWithError(LKEngine& engine, const LKError& error) override;
    void engineRequestDidFailWithError(LKEngine& engine, const LKError& error) override;
    void engineAuthorizeExpired(LKEngine& engine) override;
    void engineNotAuthorized(LKEngine& engine) override;

    const std::string& loginFlg() const { return loginFlg_; }
    void setLoginFlg(const std::string& flag) { loginFlg_ = flag; }
    std::shared_ptr<platform::TextField> tfUserName() const { return tfUserName_; }
    std::shared_ptr<platform::TextField> tfPassWord() const { return tfPassWord_; }
    std::shared_ptr<QuillOAuth> quillOAuth() const { return quillOAuth_; }
    std::shared_ptr<LKEngine> larkEngine() const { return larkEngine_; }

private:
    // The reply of one of the three logins: on success the state is stored
    // (password: the typed one, or empty for a social login, which clears a
    // stored one) and the container continues; otherwise the failure alert.
    void finishLogin(const std::optional<platform::Value>& reply, const std::string& username,
                     const std::string& password);
    void getLarkUserInfo();
    void showLarkFailure(const LKError& error);
    // A social sign-in's own page is gone and its user record is on its way:
    // the busy indicator shows from the page's hand-over (in the same task,
    // so nothing between looks idle) until the record's answer, which the
    // community login (with its own indicator) follows.
    void showSignInUnderWay();
    void endSignInUnderWay();

    std::shared_ptr<platform::TextField> tfUserName_, tfPassWord_;
    std::shared_ptr<platform::Button> loginButton_, registerButton_, quillButton_, larkButton_;
    std::string loginFlg_;
    std::shared_ptr<QuillOAuth> quillOAuth_;
    std::vector<std::string> permissions_;
    std::string openId_, accessToken_;
    std::shared_ptr<LKEngine> larkEngine_;
    bool signingIn_ = false;
};
