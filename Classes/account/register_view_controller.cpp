/*
 * Builds the sign-up form and carries it from typing to a stored login. viewDidLoad creates the
 * entry fields, the hidden suggestion panel and the confirm button; that button and the return key
 * of the e-mail field both lead to goRegister. It checks the entries, sends them, then stores the
 * login, opens the panel with two offered names, or shows the failure. Whether the panel is hidden
 * decides which name field is read. viewDidLoad has to run before the handlers, which dereference
 * the views it creates.
 */
#include "Classes/account/register_view_controller.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Classes/account/account_support.h"
#include "Classes/shell/common.h"
#include "Classes/shell/json_util.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "platform/ui/navigation_item.h"

namespace {

// Capitalisation and correction are off so that names, passwords and addresses stay as typed.
// Delegate and return key are left to the caller.
std::shared_ptr<platform::TextField> makeField(const platform::Rect& frame, const std::string& placeholder) {
    auto field = std::make_shared<platform::TextField>(frame);
    field->setBorderStyle(platform::TextField::BorderStyle::RoundedRect);
    field->setPlaceholder(placeholder);
    field->setFont(platform::Font::systemFont(15));
    field->setAutocapitalizationType(platform::AutocapitalizationType::None);
    field->setAutocorrectionType(platform::AutocorrectionType::No);
    return field;
}

}  // namespace

RegisterViewController::RegisterViewController() : BaseUIViewController("RegisterViewController") {
    CORVANE_ASSERT_MAIN_THREAD();
}

void RegisterViewController::viewDidLoad() {
    auto v = view();
    v->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    // shared_from_this needs the controller to be owned by a shared_ptr already, so this set-up
    // could not move into the constructor.
    auto self = std::static_pointer_cast<RegisterViewController>(shared_from_this());
    setTitle("注册新用户");

    tfUserName_ = makeField({20, 20, 280, 40}, "用户名");
    tfPassWord_ = makeField({20, 70, 280, 40}, "密码");
    tfPassWordConfirm_ = makeField({20, 120, 280, 40}, "确认密码");
    tfEmail_ = makeField({20, 170, 280, 40}, "邮箱");
    tfEmail_->setKeyboardType(platform::KeyboardType::EmailAddress);
    for (auto& field : {tfUserName_, tfPassWord_, tfPassWordConfirm_, tfEmail_}) {
        field->setDelegate(std::weak_ptr<platform::TextFieldDelegate>(self));
        field->setReturnKeyType(field == tfEmail_ ? platform::ReturnKeyType::Done : platform::ReturnKeyType::Next);
        v->addSubview(field);
    }

    // The name-suggestion panel covers the name field when it shows.
    viewComm_ = std::make_shared<platform::View>(platform::Rect{0, 0, 320, 262});
    viewComm_->setBackgroundColor(platform::Color::rgba(0.949, 0.949, 0.949));
    auto note = std::make_shared<platform::Label>(platform::Rect{20, 10, 280, 20});
    note->setFont(platform::Font::systemFont(13));
    note->setText("该用户名已被使用，您可以选择：");
    viewComm_->addSubview(note);
    userName_ = makeField({20, 35, 280, 40}, "用户名");
    userName_->setDelegate(std::weak_ptr<platform::TextFieldDelegate>(self));
    userName_->setReturnKeyType(platform::ReturnKeyType::Next);
    viewComm_->addSubview(userName_);
    // Builds one suggestion row and hands its button and label back through the reference
    // parameters. selectUsername later tells the rows apart by the tag. Row 1 starts as the chosen
    // one, which agrees with goRegister putting the first name into the panel's field.
    auto radio = [&](int tag, double y, std::shared_ptr<platform::Button>& button,
                     std::shared_ptr<platform::Label>& label) {
        button = platform::Button::create(platform::Button::Type::Custom, {20, y, 24, 24});
        button->setTag(tag);
        button->setImage(platform::Image::named(tag == 1 ? "radio1.png" : "radio0.png"));
        button->setAccessibilityLabel(tag == 1 ? "建议用户名1" : "建议用户名2");
        button->addTarget(self, &RegisterViewController::selectUsername, platform::ControlEventTouchUpInside);
        label = std::make_shared<platform::Label>(platform::Rect{50, y, 250, 24});
        label->setFont(platform::Font::systemFont(15));
        viewComm_->addSubview(button);
        viewComm_->addSubview(label);
    };
    radio(1, 85, btnComm1_, lblComm1_);
    radio(2, 115, btnComm2_, lblComm2_);
    // Below the panel's first rows the rest of the form stays in view.
    viewComm_->setFrame({0, 0, 320, 60});
    viewComm_->setHidden(true);
    // Added after the form's fields so that it lies above them once shown.
    v->addSubview(viewComm_);

    auto confirm = platform::Button::create(platform::Button::Type::Custom, {0, 0, 50, 31});
    confirm->setTitle("确认");
    confirm->titleLabel()->setFont(platform::Font::systemFont(13));
    confirm->setTitleColor(platform::Color::white());
    confirm->setBackgroundImage(platform::Image::named("btn_2.png"));
    confirm->setBackgroundImage(platform::Image::named("btn_2_h.png"), platform::ControlStateHighlighted);
    confirm->addTarget(self, &RegisterViewController::goRegister, platform::ControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(platform::BarButtonItem::withCustomView(confirm));
    tfPassWord_->setSecureTextEntry(true);
    tfPassWordConfirm_->setSecureTextEntry(true);
    BaseUIViewController::viewDidLoad();
}

bool RegisterViewController::validateEmail(const std::string& email) {
    // The whole text as [A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,4}: the
    // ending has no dot, so it follows the last dot.
    auto inSet = [](const std::string& text, const char* extra) {
        // all_of is true for an empty text, so without the first test "@b.cn" would pass. The cast
        // keeps isalnum defined for bytes that are negative as char.
        return !text.empty() && std::all_of(text.begin(), text.end(), [extra](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(extra, c) != nullptr;
        });
    };
    const size_t at = email.find('@');
    if (at == std::string::npos) return false;
    const std::string local = email.substr(0, at);
    const std::string rest = email.substr(at + 1);
    const size_t dot = rest.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string domain = rest.substr(0, dot);
    const std::string ending = rest.substr(dot + 1);
    const bool endingOk = ending.size() >= 2 && ending.size() <= 4 &&
                          std::all_of(ending.begin(), ending.end(),
                                      [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
    return inSet(local, "._%+-") && inSet(domain, ".-") && endingOk;
}

// Judges the name per UTF-16 unit. A character beyond U+FFFF arrives as two surrogates, which lie
// above U+9FA5, so it is refused, as are an empty name and invalid UTF-8.
bool RegisterViewController::validateName(const std::string& name) {
    if (name.empty() || !platform::isValidUtf8(name)) return false;
    for (char16_t c : platform::utf8ToUtf16(name)) {
        const bool ascii = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ascii && !(c >= u'\u4e00' && c <= u'\u9fa5')) return false;
    }
    return true;
}

// Stops at the first failure, so the user sees one message at a time. Each emptiness test precedes
// the length or format test of the same entry, which gives an empty entry its own message.
std::optional<std::string> RegisterViewController::checkEntries(const std::string& name, const std::string& password,
                                                                const std::string& confirmation,
                                                                const std::string& email) {
    if (common::isEmptyString(name)) return "用户名不能为空";
    // A Chinese character counts as two: "用户" gives 4 and is too short, "用户名" gives 6 and passes.
    // The limits 6 and 16 are themselves allowed.
    if (common::convertToInt(name) < 6) return "您输入的用户名太短啦，建议用户名在3个汉字（6个英文字符）以上";
    if (common::convertToInt(name) > 16) return "您输入的用户名超出限制，建议控制在8个汉字（16个英文字符）以内";
    if (common::isEmptyString(password)) return "密码不能为空";
    if (common::convertToInt(password) < 6) return "密码太短（6个字符以上）";
    if (common::isEmptyString(confirmation)) return "请输入确认密码";
    if (confirmation != password) return "您两次密码不一样哦，请再确认";
    if (common::isEmptyString(email)) return "你还没有输入邮箱哦，请输入后提交";
    if (!validateEmail(email)) return "邮箱格式错误，请重新输入";
    return std::nullopt;
}

void RegisterViewController::goRegister() {
    const std::string name = viewComm_->isHidden() ? tfUserName_->text() : userName_->text();
    const std::string password = tfPassWord_->text();
    const std::string email = tfEmail_->text();
    if (auto failure = checkEntries(name, password, tfPassWordConfirm_->text(), email)) {
        CommunityServer::showAlert(*failure);
        return;
    }
    auto reply = account::sendForm("URL_register", {{"registflg", platform::Value(1)},
                                                    {"username", platform::Value(name)},
                                                    {"password", platform::Value(password)},
                                                    {"email", platform::Value(email)}});
    const std::string sid = account::textOf(reply, "sid");
    const std::string uid = account::textOf(reply, "userid");
    // Success counts only when both ids came with it. A successful reply lacking either one ends
    // in showFailure, because the suggestion branch below requires a refusal.
    if (CommunityServer::isSuccess(reply) && !common::isEmptyString(sid) && !common::isEmptyString(uid)) {
        LoginState::store(sid, uid, name, password);
        auto& defaults = platform::UserDefaults::standard();
        // The address is saved separately because LoginState::store is not given it, and before
        // loginSuccess hands control on.
        defaults.setObject(platform::Value(email), "email");
        defaults.synchronize();
        if (auto container = account::mainContainer()) container->loginSuccess();
        return;
    }
    // The reply may be null, so that is tested before it is dereferenced. Fewer than two offered
    // names cannot fill both rows and fall through to the general failure message.
    if (reply && reply->isDictionary() && !CommunityServer::isSuccess(reply)) {
        const platform::Value& names = (*reply)["returnList"];
        if (names.isArray() && names.size() > 1) {
            viewComm_->setFrame({0, 0, 320, 262});
            viewComm_->setHidden(false);
            lblComm1_->setText(names[0].stringValue());
            lblComm2_->setText(names[1].stringValue());
            // The first name is filled in but stays editable; the next confirm sends what this
            // field holds, not what the labels show.
            userName_->setText(names[0].stringValue());
            userName_->becomeFirstResponder();
            return;
        }
    }
    CommunityServer::showFailure(reply);
}

// Replaces whatever was typed in the panel's field, since goRegister reads the field and not the
// radio buttons. Both images are set each time so that one row alone looks chosen.
void RegisterViewController::selectUsername(platform::Control& sender) {
    const bool first = sender.tag() == 1;
    userName_->setText(first ? lblComm1_->text() : lblComm2_->text());
    btnComm1_->setImage(platform::Image::named(first ? "radio1.png" : "radio0.png"));
    btnComm2_->setImage(platform::Image::named(first ? "radio0.png" : "radio1.png"));
}

void RegisterViewController::viewPressed() {
    for (auto& field : {tfUserName_, tfPassWord_, tfPassWordConfirm_, tfEmail_}) field->resignFirstResponder();
}

// Fields are told apart by address. Either name field leads to the password, then the
// confirmation, then the e-mail field, where return sends the form.
bool RegisterViewController::textFieldShouldReturn(platform::TextField& field) {
    if (&field == tfUserName_.get() || &field == userName_.get()) {
        tfPassWord_->becomeFirstResponder();
    } else if (&field == tfPassWord_.get()) {
        tfPassWordConfirm_->becomeFirstResponder();
    } else if (&field == tfPassWordConfirm_.get()) {
        tfEmail_->becomeFirstResponder();
    } else if (&field == tfEmail_.get()) {
        tfEmail_->resignFirstResponder();
        std::weak_ptr<RegisterViewController> weak =
            std::static_pointer_cast<RegisterViewController>(shared_from_this());
        // The request blocks the main thread, so it starts 0.1 seconds later, after this handler
        // has returned. The weak pointer does not keep the controller alive; if it is gone by
        // then, nothing is sent.
        platform::RunLoop::main().performAfterDelay(std::weak_ptr<const void>(weak), "goRegister",
                                                    platform::fromSeconds(0.1), [weak] {
                                                        if (auto self = weak.lock()) self->goRegister();
                                                    });
    }
    return true;
}

// Only the e-mail field, the lowest one, moves the form: 30 points up takes its bottom edge from
// 210 to 180, away from the keyboard. Starting from the current state avoids a jump when focus
// changes during an earlier move.
void RegisterViewController::textFieldDidBeginEditing(platform::TextField& field) {
    if (&field != tfEmail_.get()) return;
    auto v = view();
    platform::Animation::animate(0.3, 0, platform::AnimationOptionBeginFromCurrentState, [v] {
        v->setFrame({0, -30, 320, 480});
    });
}

// Undoes the shift. The size must equal the one used in textFieldDidBeginEditing, so that only the
// position changes.
void RegisterViewController::textFieldDidEndEditing(platform::TextField& field) {
    if (&field != tfEmail_.get()) return;
    auto v = view();
    platform::Animation::animate(0.3, 0, platform::AnimationOptionBeginFromCurrentState, [v] {
        v->setFrame({0, 0, 320, 480});
    });
}
