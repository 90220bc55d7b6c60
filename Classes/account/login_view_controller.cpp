/*
 * Signs a user in by typed name and password, through Quill or through Lark, and brings all three
 * to finishLogin, which stores the session and notifies the main container. The typed way sends
 * its form straight from login. The social ways first authorise, then fetch a user record, and
 * only the callback with that record sends the community form. signingIn_ spans the wait for the
 * record and tells whether this screen raised the busy indicator. The two social objects are
 * created in viewDidLoad and dropped in viewDidUnload, so their users check for null.
 */
#include "Classes/account/login_view_controller.h"

#include <cstdio>
#include <utility>

#include "Classes/account/account_support.h"
#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_registry.h"
#include "platform/foundation/log.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/navigation_item.h"

namespace {

// Capitalisation and correction are off because either would silently alter a typed user name or
// password.
std::shared_ptr<platform::TextField> makeField(const platform::Rect& frame, const std::string& placeholder) {
    auto field = std::make_shared<platform::TextField>(frame);
    field->setBorderStyle(platform::TextField::BorderStyle::RoundedRect);
    field->setPlaceholder(placeholder);
    field->setFont(platform::Font::systemFont(15));
    field->setAutocapitalizationType(platform::AutocapitalizationType::None);
    field->setAutocorrectionType(platform::AutocorrectionType::No);
    return field;
}

std::shared_ptr<platform::Button> makeButton(const platform::Rect& frame, const std::string& title) {
    auto button = platform::Button::create(platform::Button::Type::Custom, frame);
    button->setTitle(title);
    button->setTitleColor(platform::Color::white());
    button->setBackgroundColor(platform::Color::rgba(0.85, 0.33, 0.2));
    return button;
}

}  // namespace

LoginViewController::LoginViewController() : BaseUIViewController("LoginViewController") {
    CORVANE_ASSERT_MAIN_THREAD();
}

// A screen closed while a user record is still awaited would otherwise leave the busy indicator
// up.
LoginViewController::~LoginViewController() {
    CORVANE_ASSERT_MAIN_THREAD();
    endSignInUnderWay();
}

void LoginViewController::showSignInUnderWay() {
    signingIn_ = true;
    // At once, not queued as displayActivity is: the page went in this task.
    BPActivityIndicator::currentIndicator()->show();
}

void LoginViewController::endSignInUnderWay() {
    // The flag is cleared and tested in one step, so repeated calls are harmless. A callback that
    // arrives when showSignInUnderWay has not run finds false and leaves the indicator alone, as
    // something else may have raised it.
    if (!std::exchange(signingIn_, false)) return;
    if (BPActivityIndicator::exists()) BPActivityIndicator::currentIndicator()->hide();
}

void LoginViewController::viewDidLoad() {
    setTitle("登录");
    navigationItem()->setBackBarButtonItem(
        platform::BarButtonItem::withTitle("返回", platform::BarButtonItem::Style::Plain));
    auto v = view();
    v->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    // Taking a shared pointer to itself requires that the screen is already owned by one, so this
    // cannot run from the constructor. The delegates below get weak pointers, which keep the
    // fields and sign-in objects from holding the screen alive.
    auto self = std::static_pointer_cast<LoginViewController>(shared_from_this());

    tfUserName_ = makeField({20, 30, 280, 40}, "用户名");
    tfUserName_->setReturnKeyType(platform::ReturnKeyType::Next);
    tfPassWord_ = makeField({20, 80, 280, 40}, "密码");
    tfPassWord_->setReturnKeyType(platform::ReturnKeyType::Go);
    for (auto& field : {tfUserName_, tfPassWord_}) {
        field->setDelegate(std::weak_ptr<platform::TextFieldDelegate>(self));
        v->addSubview(field);
    }
    loginButton_ = makeButton({20, 140, 130, 40}, "登录");
    registerButton_ = makeButton({170, 140, 130, 40}, "注册");
    quillButton_ = makeButton({20, 220, 130, 40}, "Quill登录");
    larkButton_ = makeButton({170, 220, 130, 40}, "Lark登录");
    loginButton_->addTarget(self, &LoginViewController::login, platform::ControlEventTouchUpInside);
    registerButton_->addTarget(self, &LoginViewController::registerClick, platform::ControlEventTouchUpInside);
    quillButton_->addTarget(self, &LoginViewController::loginWithQuill, platform::ControlEventTouchUpInside);
    larkButton_->addTarget(self, &LoginViewController::loginWithLark, platform::ControlEventTouchUpInside);
    auto other = std::make_shared<platform::Label>(platform::Rect{20, 190, 280, 20});
    other->setFont(platform::Font::systemFont(13));
    other->setTextColor(platform::Color::gray());
    other->setText("使用其他账号登录");
    v->addSubview(other);
    for (auto& button : {loginButton_, registerButton_, quillButton_, larkButton_}) {
        button->layer().cornerRadius = 10;
        button->layer().masksToBounds = true;
        v->addSubview(button);
    }

    // Both values are used twice: they fill the fields, which login reads back, and they decide at
    // the end whether to log in unasked. The fields must therefore be filled before the queued
    // login runs.
    const std::string username = LoginState::username();
    const std::string password = LoginState::password();
    tfUserName_->setText(username);
    tfPassWord_->setText(password);
    tfPassWord_->setSecureTextEntry(true);
    BaseUIViewController::viewDidLoad();

    permissions_ = {"get_user_info"};
    quillOAuth_ = QuillOAuth::create(SocialSignInKeys::quillAppId(), std::weak_ptr<QuillSessionDelegate>(self));
    quillOAuth_->setRedirectURI(QuillOAuth::kDefaultRedirectURI);
    larkEngine_ = SocialSignInServices::makeEngine(SocialSignInKeys::larkAppKey(), SocialSignInKeys::larkAppSecret());
    // The engine may be absent, in which case the Lark button stays visible but loginWithLark does
    // nothing.
    if (larkEngine_) {
        larkEngine_->setRootViewController(std::weak_ptr<platform::ViewController>(self));
        larkEngine_->setDelegate(std::weak_ptr<LKEngineDelegate>(self));
        larkEngine_->setRedirectURI("http://");
        larkEngine_->setIsUserExclusive(false);
        if (larkEngine_->isLoggedIn()) larkEngine_->isAuthorizeExpired();
    }

    // The stored account logs in by itself. It runs once the push that loads
    // this view has finished, so that the container can take the screen off
    // its stack again.
    if (loginFlg_ != "changeUser" && !common::isEmptyString(username) && !common::isEmptyString(password)) {
        // The queued task holds the screen weakly and checks for its navigation controller, so a
        // screen destroyed or taken off the stack in the meantime does not log in.
        std::weak_ptr<LoginViewController> weak = self;
        platform::RunLoop::main().perform([weak] {
            if (auto me = weak.lock(); me && me->navigationController()) me->login();
        });
    }
}

void LoginViewController::viewDidUnload() {
    // Their answers will not come any more.
    endSignInUnderWay();
    quillOAuth_.reset();
    larkEngine_.reset();
    BaseUIViewController::viewDidUnload();
}

// Reads the fields afresh, so the button, the keyboard's Go key and the queued automatic login
// share one path. An empty field stops it before a request is sent.
void LoginViewController::login() {
    const std::string username = tfUserName_->text();
    const std::string password = tfPassWord_->text();
    if (username.empty() || password.empty()) {
        CommunityServer::showAlert("请输入用户名和密码");
        return;
    }
    auto reply = account::sendForm("URL_login",
                                   {{"username", platform::Value(username)}, {"password", platform::Value(password)}});
    finishLogin(reply, username, password);
}

// Decides the outcome for all three logins. The state is stored before loginSuccess is called, so
// that the container already finds the new session. Without a container the state is still stored.
void LoginViewController::finishLogin(const std::optional<platform::Value>& reply, const std::string& username,
                                      const std::string& password) {
    const std::string sid = account::textOf(reply, "sid");
    const std::string uid = account::textOf(reply, "userid");
    // A success without a session or a user id would leave the user logged
    // out while the screen says otherwise: it counts as a failure.
    if (!CommunityServer::isSuccess(reply) || common::isEmptyString(sid) || common::isEmptyString(uid)) {
        CommunityServer::showFailure(reply);
        return;
    }
    LoginState::store(sid, uid, username, password);
    if (auto container = account::mainContainer()) container->loginSuccess();
}

// Return moves from the name to the password, and from there submits the form. The fields are told
// apart by address.
bool LoginViewController::textFieldShouldReturn(platform::TextField& field) {
    if (&field == tfUserName_.get()) {
        tfPassWord_->becomeFirstResponder();
    } else if (&field == tfPassWord_.get()) {
        tfPassWord_->resignFirstResponder();
        login();
    }
    return true;
}

void LoginViewController::viewPressed() {
    tfUserName_->resignFirstResponder();
    tfPassWord_->resignFirstResponder();
}

void LoginViewController::registerClick() {
    if (auto nav = navigationController())
        nav->pushViewController(ScreenRegistry::make("RegisterViewController"), true);
}

// --- Quill

void LoginViewController::loginWithQuill() {
    // Only starts the authorisation; the outcome arrives later in one of the Quill callbacks.
    // After viewDidUnload there is no object and the tap is ignored.
    if (quillOAuth_) quillOAuth_->authorize(permissions_, false);
}

void LoginViewController::quillDidLogin() {
    if (!quillOAuth_) return;
    // Both values are kept as members because the community form is sent later, from
    // getUserInfoResponse. The indicator goes up before the request, so the refusal branch has to
    // take it down itself.
    openId_ = quillOAuth_->openId();
    accessToken_ = quillOAuth_->accessToken();
    showSignInUnderWay();
    // Refused when the authorisation left no usable token or open id: the
    // person is told, rather than left waiting for a profile that never comes.
    if (!quillOAuth_->getUserInfo()) {
        endSignInUnderWay();
        CommunityServer::showAlert("登录失败");
    }
}

// Cancelling was the user's own choice and brings no alert; a sign-in that ended otherwise does.
void LoginViewController::quillDidNotLogin(bool cancelled) {
    endSignInUnderWay();
    if (!cancelled) CommunityServer::showAlert("登录失败");
}

void LoginViewController::quillDidNotNetWork() {
    endSignInUnderWay();
    CommunityServer::showFailure(std::nullopt);
}

void LoginViewController::getUserInfoResponse(const APIResponse& response) {
    // Ended before anything else, so that neither the error alert nor the community request that
    // follows runs under this wait's indicator.
    endSignInUnderWay();
    if (response.retCode != 0) {
        auto alert = std::make_shared<platform::AlertView>("操作失败", response.errorMsg,
                                                           std::weak_ptr<platform::AlertViewDelegate>(), "确定");
        alert->show();
        return;
    }
    const std::string nickname = response.jsonResponse["nickname"].stringValue();
    const std::string figureurl = response.jsonResponse["figureurl"].stringValue();
    auto reply = account::sendForm("URL_loginByQuill2", {{"quillnickname", platform::Value(nickname)},
                                                         {"avatar", platform::Value(figureurl)},
                                                         {"openid", platform::Value(openId_)},
                                                         {"accessToken", platform::Value(accessToken_)}});
    // The nickname serves as the stored user name. The empty password keeps viewDidLoad from
    // attempting a typed login with it next time.
    finishLogin(reply, nickname, std::string());
}

// --- Lark

void LoginViewController::loginWithLark() {
    if (larkEngine_) larkEngine_->logIn();
}

// Authorisation yields only a token and a user id, so the profile that the community form needs is
// fetched next.
void LoginViewController::engineDidLogIn(LKEngine&) { getLarkUserInfo(); }

void LoginViewController::getLarkUserInfo() {
    if (!larkEngine_) return;
    platform::Value params = platform::Value::dictionary();
    params.set("access_token", platform::Value(larkEngine_->accessToken()));
    params.set("uid", platform::Value(larkEngine_->userID()));
    // Raised here rather than in loginWithLark, so the indicator covers the wait for the record
    // and not the time spent on the sign-in page.
    showSignInUnderWay();
    larkEngine_->loadRequestWithMethodName("users/show.json", "GET", params, LKRequest::kPostNone, platform::Value());
}

void LoginViewController::engineRequestDidSucceedWithResult(LKEngine& engine, const platform::Value& result) {
    // Comes before the type check, so the indicator is down on every way out of this method.
    endSignInUnderWay();
    if (!result.isDictionary()) return;
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(platform::Value(result["name"].stringValue()), "LarkName");
    defaults.synchronize();
    char expires[32];
    // Pads to at least two digits: 5 becomes "05", while 3600 stays "3600". A 64-bit long needs at
    // most 20 characters and the terminator, so 32 bytes are enough.
    std::snprintf(expires, sizeof expires, "%02li", static_cast<long>(engine.expireTime()));
    // The flag may come as a boolean or as something else: true is sent as "1" and false as "0",
    // and any other type goes out as its string value.
    const platform::Value& verified = result["verified"];
    const std::string screenName = result["screen_name"].stringValue();
    auto reply = account::sendForm(
        "URL_loginByLark",
        {{"accessToken", platform::Value(engine.accessToken())},
         {"expiresIn", platform::Value(std::string(expires))},
         {"screenName", platform::Value(screenName)},
         {"profileUrl", platform::Value(result["profile_image_url"].stringValue())},
         {"id", platform::Value(engine.userID())},
         {"verified", platform::Value(std::string(verified.isBool() ? (verified.boolValue() ? "1" : "0")
                                                                    : verified.stringValue()))}});
    // The session id stays out of the device log.
    if (CommunityServer::isSuccess(reply)) platform::logInfo("Lark login: user " + account::textOf(reply, "userid"));
    // The screen name becomes the stored user name; the "name" field went only into the defaults
    // above.
    finishLogin(reply, screenName, std::string());
}

// Both the login and the user record can fail; the user hears of each: the
// network text when the service could not be reached, else "登录失败".
void LoginViewController::engineDidFailToLogInWithError(LKEngine&, const LKError& error) { showLarkFailure(error); }

// Unlike a failed login, which comes before getLarkUserInfo has raised the indicator, a failed
// record request has a wait to end.
void LoginViewController::engineRequestDidFailWithError(LKEngine&, const LKError& error) {
    endSignInUnderWay();
    platform::logInfo("result:" + error.description);
    showLarkFailure(error);
}

// The error's domain picks the text: the SDK's own domain means the sign-in was refused, and an
// error from elsewhere is treated as an unreachable service.
void LoginViewController::showLarkFailure(const LKError& error) {
    if (error.domain == kLarkSDKErrorDomain)
        CommunityServer::showAlert("登录失败");
    else
        CommunityServer::showFailure(std::nullopt);
}

void LoginViewController::engineAuthorizeExpired(LKEngine&) {
    endSignInUnderWay();
    CommunityServer::showAlert("请重新登录！");
}

// Ends the wait without an alert, whereas an expired authorisation asks the user to log in again.
void LoginViewController::engineNotAuthorized(LKEngine&) { endSignInUnderWay(); }
