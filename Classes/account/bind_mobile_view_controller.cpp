/*
 * Runs the binding of a mobile number through three pages: status, verification by a texted code,
 * and the bound number. Each page sends its request with the login fields, waits for the reply and
 * acts on success or on code 1. The number is handed from page to page through setMobile before
 * the push, because the next page reads it in viewDidLoad. Successful steps also save the number
 * and a status text in the user defaults. Questions go through a tagged alert, and the work
 * happens in the alert callback, not in the button handler.
 */
#include "Classes/account/bind_mobile_view_controller.h"

#include "Classes/account/friends_support.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/screen_registry.h"
#include "platform/contacts/address_book.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/navigation_item.h"

namespace {

using platform::Value;

// Read afresh for each request, so a change of login is picked up by the next one.
account::Fields loginFields() { return {{"sid", Value(LoginState::sid())}, {"userid", Value(LoginState::uid())}}; }

// Callers take 1 as success. A reply without a code counts as 0, which they treat as failure.
int codeOf(const std::optional<Value>& reply) {
    return static_cast<int>(CommunityServer::replyCode(reply).value_or(0));
}

// Saves number and status together so the two never disagree. The status is display text such as
// 未验证, unlike status_ on the status page, which holds the server's value.
void storeBinding(const std::string& mobile, const std::string& status) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(Value(mobile), "mobile");
    defaults.setObject(Value(status), "status");
    defaults.synchronize();
}

// The light flag picks title colour and pictures together: white on btn07, or black on btn08, each
// with its own picture for the pressed state.
std::shared_ptr<platform::Button> pageButton(const platform::Rect& frame, const std::string& title, bool light) {
    auto b = platform::Button::create(platform::Button::Type::Custom, frame);
    b->setTitle(title);
    b->titleLabel()->setFont(platform::Font::systemFont(15));
    b->setTitleColor(light ? platform::Color::white() : platform::Color::black());
    b->setBackgroundImage(platform::Image::named(light ? "btn07.png" : "btn08.png"));
    b->setBackgroundImage(platform::Image::named(light ? "btn07_h.png" : "btn08_h.png"),
                          platform::ControlStateHighlighted);
    return b;
}

std::shared_ptr<platform::TextField> numberField(const platform::Rect& frame, const std::string& placeholder) {
    auto field = std::make_shared<platform::TextField>(frame);
    field->setBorderStyle(platform::TextField::BorderStyle::RoundedRect);
    field->setPlaceholder(placeholder);
    field->setFont(platform::Font::systemFont(15));
    field->setKeyboardType(platform::KeyboardType::NumberPad);
    return field;
}

// The yes button is passed first and has index 0, so the alert handlers treat index 0 as consent.
// The tag tells them which question was answered, and the weak delegate keeps the alert from
// prolonging the page's life.
std::shared_ptr<platform::AlertView> ask(const std::string& title, const std::string& message,
                                         std::weak_ptr<platform::AlertViewDelegate> delegate, int tag) {
    auto alert = std::make_shared<platform::AlertView>(title, message, std::move(delegate), "是",
                                                       std::vector<std::string>{"否"});
    alert->setTag(tag);
    alert->show();
    return alert;
}

}  // namespace

// --- the status page

BindMobileViewController::BindMobileViewController() : platform::ViewController("BindMobileViewController") {}

void BindMobileViewController::viewDidLoad() {
    setTitle("绑定手机");
    view()->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
}

// Runs on each appearance, so coming back from the verification page refreshes the state. The
// fetch must precede showView, which draws from status_ and telNumber_.
void BindMobileViewController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    getUserMobileBind();
    showView();
}

// After a refusal the page falls back to the unbound state, empty number and status 0, so showView
// offers the bind button rather than stale data.
void BindMobileViewController::getUserMobileBind() {
    auto reply = account::postForm("URL_BINDSTATUS", loginFields(), false);
    if (CommunityServer::isSuccess(reply)) {
        status_ = account::textOf(reply, "status");
        telNumber_ = account::textOf(reply, "mobile");
        return;
    }
    account::showRefusal(reply, "ERR_FAILED");
    telNumber_.clear();
    status_ = "0";
}

// Removes the controls of both layouts before building one of them, so repeated calls do not stack
// buttons. The loops go over pointers to the members, so that reset clears the members themselves
// and not copies.
void BindMobileViewController::showView() {
    for (auto* control : {&bindMobileButton_, &verifyButton_, &delButton_}) {
        if (*control) (*control)->removeFromSuperview();
        control->reset();
    }
    for (auto* label : {&lbltelnumber_, &lblstatus_}) {
        if (*label) (*label)->removeFromSuperview();
        label->reset();
    }
    auto self = std::static_pointer_cast<BindMobileViewController>(shared_from_this());
    auto v = view();
    // The status is kept as text and compared as a number: "0" gives the single bind button, while
    // "1" gives the number with the verify and delete buttons.
    if (Value(status_).intValue() != 0) {
        lbltelnumber_ = std::make_shared<platform::Label>(platform::Rect{0, 170, 320, 22});
        lbltelnumber_->setTextAlignment(platform::TextAlignment::Center);
        lbltelnumber_->setBackgroundColor(platform::Color::clear());
        lbltelnumber_->setFont(platform::Font::systemFont(18));
        lbltelnumber_->setTextColor(platform::Color::rgba(228 / 255.0, 104 / 255.0, 99 / 255.0));
        if (platform::utf16Length(telNumber_) > 10) lbltelnumber_->setText(account::splitNumber(telNumber_));
        lblstatus_ = std::make_shared<platform::Label>(platform::Rect{0, 200, 320, 22});
        lblstatus_->setTextAlignment(platform::TextAlignment::Center);
        lblstatus_->setBackgroundColor(platform::Color::clear());
        lblstatus_->setFont(platform::Font::systemFont(14));
        lblstatus_->setText("未验证");
        verifyButton_ = pageButton({10, 235, 300, 45}, "马上验证", true);
        // All three buttons share goVerify, which tells them apart by tag: 1 binds, 2 verifies, 3
        // deletes.
        verifyButton_->setTag(2);
        delButton_ = pageButton({10, 290, 300, 45}, "删除", false);
        delButton_->setTag(3);
        for (const auto& sub : std::initializer_list<std::shared_ptr<platform::View>>{lbltelnumber_, lblstatus_,
                                                                                      verifyButton_, delButton_})
            v->addSubview(sub);
        verifyButton_->addTarget(self, &BindMobileViewController::goVerify, platform::ControlEventTouchUpInside);
        delButton_->addTarget(self, &BindMobileViewController::goVerify, platform::ControlEventTouchUpInside);
    } else {
        bindMobileButton_ = pageButton({10, 170, 300, 45}, "绑定手机号码", true);
        bindMobileButton_->setTag(1);
        bindMobileButton_->addTarget(self, &BindMobileViewController::goVerify, platform::ControlEventTouchUpInside);
        v->addSubview(bindMobileButton_);
    }
}

// Tags 1 and 2 open the same page and differ only in the flag: fastVerify makes it request a code
// as soon as it loads. Flag and number are set before the push because that page's viewDidLoad
// reads both. Tag 3 only asks; the deletion waits for the answer.
void BindMobileViewController::goVerify(platform::Control& sender) {
    if (sender.tag() == 1 || sender.tag() == 2) {
        auto verify = std::make_shared<VerifyViewController>();
        verify->setVerifyFlg(sender.tag() == 1 ? "initVerify" : "fastVerify");
        verify->setMobile(telNumber_);
        if (auto nav = navigationController()) nav->pushViewController(verify, true);
    } else if (sender.tag() == 3) {
        ask("", "是否删除手机号码？",
            std::weak_ptr<platform::AlertViewDelegate>(
                std::static_pointer_cast<BindMobileViewController>(shared_from_this())),
            kDeleteAlertTag);
    }
}

// Shows any refusal itself, so the caller only has to compare the returned code with 1.
int BindMobileViewController::deleteBindMobile() {
    auto reply = account::postForm("URL_DELETEBINDMOBILE", loginFields(), false);
    if (!CommunityServer::isSuccess(reply)) account::showRefusal(reply, "ERR_FAILED");
    return codeOf(reply);
}

void BindMobileViewController::alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) {
    if (alert.tag() == kDeleteAlertTag && index == 0) {
        // Local state is cleared only after the server has confirmed the deletion; otherwise the
        // page keeps showing the number.
        if (deleteBindMobile() != 1) return;
        telNumber_.clear();
        status_ = "0";
        storeBinding("", "未绑定");
        showView();
    } else if (alert.tag() == kChangeUserAlertTag && index == 0) {
        auto login = ScreenRegistry::make("LoginViewController");
        // Hidden before the push, so the login page offers no back button to this one.
        login->navigationItem()->setHidesBackButton(true);
        if (auto nav = navigationController()) nav->pushViewController(login, false);
    }
}

// --- the verification page

VerifyViewController::VerifyViewController() : platform::ViewController("VerifyViewController") {}

void VerifyViewController::viewDidLoad() {
    setTitle("手机通讯录匹配");
    auto v = view();
    v->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    auto self = std::static_pointer_cast<VerifyViewController>(shared_from_this());

    // The layout: the number with its code button, and below it the code entry.
    inputNumberField_ = numberField({10, 20, 200, 40}, "请输入手机号码");
    inputNumberField_->setDelegate(std::weak_ptr<platform::TextFieldDelegate>(self));
    v->addSubview(inputNumberField_);
    codeButton_ = pageButton({220, 20, 90, 40}, "获取验证码", true);
    codeButton_->setTag(kCodeButtonTag);
    codeButton_->addTarget(self, &VerifyViewController::getVerifyView, platform::ControlEventTouchUpInside);
    v->addSubview(codeButton_);
    verifyView_ = std::make_shared<platform::View>(platform::Rect{0, 70, 320, 120});
    inputverifyNumber_ = numberField({10, 10, 300, 40}, "请输入短信验证码");
    verifyView_->addSubview(inputverifyNumber_);
    nextButton_ = pageButton({10, 60, 300, 45}, "确认绑定", true);
    nextButton_->addTarget(self, &VerifyViewController::goBind, platform::ControlEventTouchUpInside);
    verifyView_->addSubview(nextButton_);
    v->addSubview(verifyView_);

    // splitNumber is applied only to a number of exactly 11 units; any other length leaves the
    // field empty for typing.
    if (platform::utf16Length(mobile_) == 11) inputNumberField_->setText(account::splitNumber(mobile_));
    // The code entry stays hidden until a code has been sent. This must come before getVerifyView,
    // which reveals it again on success.
    verifyView_->setHidden(true);
    codeButton_->setEnabled(platform::utf16Length(mobile_) > 10);
    // Comes last because getVerifyView reads the number field and changes the code entry and the
    // button, all of which must exist and be filled by then.
    if (verifyFlg_ == "fastVerify") getVerifyView();
}

void VerifyViewController::viewDidUnload() {
    inputNumberField_.reset();
    inputverifyNumber_.reset();
    verifyView_.reset();
    nextButton_.reset();
    codeButton_.reset();
    platform::ViewController::viewDidUnload();
}

// The field may show the grouped form from splitNumber, so requests take the number through
// plainNumber. Once the view is unloaded the result is empty.
std::string VerifyViewController::enteredNumber() const {
    return inputNumberField_ ? account::plainNumber(inputNumberField_->text()) : std::string();
}

// Requests a code and opens the entry only on code 1. On any other result the entry is hidden
// again; sendIdentifyingCode has already told the user about an empty number or a refusal.
void VerifyViewController::getVerifyView() {
    if (sendIdentifyingCode() != 1) {
        verifyView_->setHidden(true);
        return;
    }
    verifyView_->setHidden(false);
    codeButton_->setEnabled(false);
    // The button stays off for kCodeButtonPause seconds to space out requests. The timer holds the
    // page weakly, so leaving the page neither keeps it alive nor lets the callback touch a
    // destroyed object.
    std::weak_ptr<VerifyViewController> weak = std::static_pointer_cast<VerifyViewController>(shared_from_this());
    platform::RunLoop::main().performAfterDelay(std::weak_ptr<const void>(weak), "setVerifyEnable",
                                                std::chrono::seconds(kCodeButtonPause), [weak] {
                                                    if (auto me = weak.lock()) me->setVerifyEnable(me->codeButton_);
                                                });
    std::make_shared<platform::AlertView>("", "验证码已发送，请查收短信", std::weak_ptr<platform::AlertViewDelegate>(),
                                          "确认")
        ->show();
}

// An empty number returns 0 without contacting the server. On success the number is saved as
// unverified at once, before the user has entered the code.
int VerifyViewController::sendIdentifyingCode() {
    const std::string number = enteredNumber();
    if (common::isEmptyString(number)) {
        CommunityServer::showAlert("手机号不能为空，请输入");
        return 0;
    }
    auto fields = loginFields();
    fields.emplace_back("mobile", Value(number));
    auto reply = account::postForm("URL_SENDVERIFYCODE", fields, false);
    if (CommunityServer::isSuccess(reply)) {
        storeBinding(number, "未验证");
    } else {
        account::showRefusal(reply, "ERR_FAILED");
    }
    return codeOf(reply);
}

// Saves the number as bound and moves on only after the server has accepted the code. On a refusal
// the page stays open, so the user can try again.
void VerifyViewController::goBind() {
    const std::string number = enteredNumber();
    if (common::isEmptyString(number)) {
        CommunityServer::showAlert("手机号不能为空，请输入");
        return;
    }
    auto fields = loginFields();
    fields.emplace_back("mobile", Value(number));
    fields.emplace_back("code", Value(inputverifyNumber_->text()));
    auto reply = account::postForm("URL_VERIFYCODE", fields, false);
    if (!CommunityServer::isSuccess(reply)) {
        account::showRefusal(reply, "ERR_FAILED");
        return;
    }
    platform::logInfo("verify success!!");
    storeBinding(number, "已绑定");
    auto bound = std::make_shared<BindSuccessViewController>();
    bound->setMobile(number);
    if (auto nav = navigationController()) nav->pushViewController(bound, true);
}

void VerifyViewController::setVerifyEnable(const std::shared_ptr<platform::Control>& control) {
    // The button is null when the view was unloaded during the pause.
    if (control) control->setEnabled(true);
}

// Judges the number as it would read after the edit and leaves other fields alone. With 10 digits
// entered, one more makes 11 and enables the code button; a further digit would make 12 and is
// rejected; deleting one returns to 10 and disables the button.
bool VerifyViewController::textFieldShouldChangeCharacters(platform::TextField& field, platform::TextRange range,
                                                           const std::string& replacement) {
    if (&field != inputNumberField_.get()) return true;
    const std::string next = account::plainNumber(platform::replaceUtf16Range(field.text(), range, replacement));
    const size_t length = platform::utf16Length(next);
    if (length > 11) return false;
    codeButton_->setEnabled(length == 11);
    return true;
}

// Removes the hyphens for editing, so the user types into plain digits. textFieldShouldEndEditing
// puts the grouping back.
void VerifyViewController::textFieldDidBeginEditing(platform::TextField& field) {
    if (&field != inputNumberField_.get()) return;
    std::string text = field.text();
    std::erase(text, '-');
    field.setText(text);
}

// Returns true in every case, so an incomplete number never traps the user in the field. It simply
// stays ungrouped, while one of 11 units is split again.
bool VerifyViewController::textFieldShouldEndEditing(platform::TextField& field) {
    if (&field != inputNumberField_.get()) return true;
    std::string text = field.text();
    std::erase(text, '-');
    if (platform::utf16Length(text) == 11) field.setText(account::splitNumber(text));
    return true;
}

// --- the bound-number page

BindSuccessViewController::BindSuccessViewController() : platform::ViewController("BindSuccessViewController") {}

void BindSuccessViewController::viewDidLoad() {
    setTitle("手机通讯录匹配");
    auto v = view();
    v->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    auto self = std::static_pointer_cast<BindSuccessViewController>(shared_from_this());
    auto note = std::make_shared<platform::Label>(platform::Rect{0, 30, 320, 22});
    note->setTextAlignment(platform::TextAlignment::Center);
    note->setFont(platform::Font::systemFont(14));
    note->setText("已绑定手机号码");
    v->addSubview(note);
    lblMobile_ = std::make_shared<platform::Label>(platform::Rect{0, 60, 320, 30});
    lblMobile_->setTextAlignment(platform::TextAlignment::Center);
    lblMobile_->setFont(platform::Font::systemFont(18));
    // Shorter numbers are shown as they came instead of being passed to splitNumber.
    lblMobile_->setText(platform::utf16Length(mobile_) >= 11 ? account::splitNumber(mobile_) : mobile_);
    v->addSubview(lblMobile_);
    auto match = pageButton({10, 110, 300, 45}, "匹配手机通讯录", true);
    match->addTarget(self, &BindSuccessViewController::goContacts, platform::ControlEventTouchUpInside);
    v->addSubview(match);
    auto unbind = pageButton({10, 165, 300, 45}, "解除绑定", false);
    unbind->addTarget(self, &BindSuccessViewController::cancleBindMobile, platform::ControlEventTouchUpInside);
    v->addSubview(unbind);

    // A button of its own takes the back button's place because pressBack may skip several pages,
    // where the standard one goes back a single page.
    auto back = platform::Button::create(platform::Button::Type::Custom, {5, 6, 50, 31});
    back->setTitle("返回");
    back->titleLabel()->setFont(platform::Font::systemFont(13));
    back->setBackgroundImage(platform::Image::named("btn01.png"));
    back->setBackgroundImage(platform::Image::named("btn01_h.png"), platform::ControlStateHighlighted);
    back->addTarget(self, &BindSuccessViewController::pressBack, platform::ControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(platform::BarButtonItem::withCustomView(back));
}

// Returns to the invitation page if it is on the stack, passing over the status and verification
// pages in between; otherwise goes back one page. It returns right after popping, so the loop does
// not go on over a stack that has changed.
void BindSuccessViewController::pressBack() {
    auto nav = navigationController();
    if (!nav) return;
    for (const auto& vc : nav->viewControllers()) {
        if (vc->className() == "inviteViewController") {
            nav->popToViewController(vc, true);
            return;
        }
    }
    nav->popViewControllerAnimated(true);
}

// Nothing is uploaded here: the phone book is sent only once the user has agreed, in
// alertViewDidDismissWithButtonIndex.
void BindSuccessViewController::goContacts() {
    ask("启用手机通讯录匹配", "看看手机通讯录里谁在使用Pellomi？",
        std::weak_ptr<platform::AlertViewDelegate>(
            std::static_pointer_cast<BindSuccessViewController>(shared_from_this())),
        kContactsAlertTag);
}

void BindSuccessViewController::cancleBindMobile() {
    ask("手机号码解绑", "解绑后，你手机通讯录中的亲友将无法找到你，你也无法找到他们。",
        std::weak_ptr<platform::AlertViewDelegate>(
            std::static_pointer_cast<BindSuccessViewController>(shared_from_this())),
        kUnbindAlertTag);
}

// Returns the server's code, or 0 when access is refused and no request is made. Either way the
// user has been told, so the caller merely compares with 1.
int BindSuccessViewController::uploadPhoneBook() {
    // Refused access reads as an empty phone book: say so instead of
    // matching nobody without a word.
    const auto access = platform::AddressBook::authorizationStatus();
    if (access == platform::AddressBookAuthorization::Denied ||
        access == platform::AddressBookAuthorization::Restricted) {
        CommunityServer::showAlert("Corvane无法访问你的手机通讯录，请在系统设置的隐私中允许Corvane访问通讯录。");
        return 0;
    }
    auto fields = loginFields();
    // When no contacts can be read, an empty JSON array is sent, so the field still holds a valid
    // list.
    fields.emplace_back("phonebook", Value(common::getAllContacts().value_or("[]")));
    auto reply = account::postForm("URL_UPLOADPHONEBOOK", fields, false);
    if (!CommunityServer::isSuccess(reply)) account::showRefusal(reply, "ERR_FAILED");
    return codeOf(reply);
}

// Acts after the alert has gone, so the page change does not happen beneath it. Any answer but
// yes, index 0, ends here.
void BindSuccessViewController::alertViewDidDismissWithButtonIndex(platform::AlertView& alert, int index) {
    if (index != 0) return;
    auto nav = navigationController();
    if (alert.tag() == kContactsAlertTag) {
        // The upload is evaluated first and so runs even without a navigation controller; only the
        // push depends on one.
        if (uploadPhoneBook() == 1 && nav)
            nav->pushViewController(ScreenRegistry::make("ContactsViewController"), true);
    } else if (alert.tag() == kUnbindAlertTag) {
        auto fields = loginFields();
        fields.emplace_back("mobile", Value(mobile_));
        auto reply = account::postForm("URL_CANCLEBINDMOBILE", fields, false);
        if (!CommunityServer::isSuccess(reply)) {
            account::showRefusal(reply, "ERR_FAILED");
            return;
        }
        // Reached only after the server has released the number, so a refusal leaves the saved
        // binding and this page unchanged.
        storeBinding("", "未绑定");
        if (nav) nav->popViewControllerAnimated(true);
    }
}
