/*
 * Shows a panel for writing a status with an optional picture and sends it, and provides an alert
 * that asks for a user name and a password. LKSendView::create builds the controls and then gives
 * the view its own LKEngine; the send button passes text and picture to that engine, whose
 * callbacks are handed on to the view's delegate. show() lays the panel out, adds it to a window
 * and starts observing rotation and keyboard, which both lead to sizeToFitOrientation();
 * hideAndCleanUp() ends the observing and removes the view. LKLogInAlertView passes the typed
 * credentials to its delegate and then closes.
 */
#include "Classes/account/social/lk_send_view.h"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Classes/account/social/dialog_orientation.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"

using platform::Rect;

bool LKSendViewDeviceIsPad() { return platform::Device::idiom() == platform::UserInterfaceIdiom::Pad; }

namespace {

// A text of the dialog: the string table's entry, or the text as written.
std::string localized(const std::string& text) {
    // An empty result counts as a missing entry, so the dialog shows the key itself instead of a
    // blank control.
    std::string value = platform::Bundle::main().localizedString(text, "");
    return value.empty() ? text : value;
}

// Gives the close and send buttons their common look. The title is also the string-table key, so
// changing it here means changing the table's entry too.
std::shared_ptr<platform::Button> makeButton(const Rect& frame, const std::string& title) {
    auto b = platform::Button::create(platform::Button::Type::Custom, frame);
    b->setTitle(localized(title));
    b->setTitleColor(platform::Color::white());
    b->titleLabel()->setFont(platform::Font::boldSystemFont(13));
    b->setBackgroundImage(platform::Image::named("btn.png"));
    return b;
}

template <typename T>
std::function<void()> weakCall(const std::shared_ptr<T>& self, void (T::*method)()) {
    std::weak_ptr<T> weak = self;
    return [weak, method] {
        if (auto s = weak.lock()) ((*s).*method)();
    };
}

}  // namespace

// --- LKSendView -------------------------------------------------------------------

std::shared_ptr<LKSendView> LKSendView::create(const std::string& appKey, const std::string& appSecret,
                                               const std::string& text, std::shared_ptr<const platform::Image> image) {
    auto v = std::make_shared<LKSendView>();
    // build() calls shared_from_this(), which works only once a shared_ptr owns the view, so it
    // cannot move into the constructor. The engine's delegate pointer is weak, so view and engine
    // do not keep each other alive.
    v->build(text, std::move(image));
    v->engine_ = LKEngine::create(appKey, appSecret);
    v->engine_->setDelegate(std::static_pointer_cast<LKEngineDelegate>(v));
    return v;
}

LKSendView::LKSendView() { CORVANE_ASSERT_MAIN_THREAD(); }

LKSendView::~LKSendView() {
    CORVANE_ASSERT_MAIN_THREAD();
    // A view constructed without create() has no engine, hence the check.
    if (engine_) engine_->setDelegate({});
}

// Creates the controls with the portrait frames that sizeToFitOrientation() sets again before the
// view is shown; a changed number has to change in both places. The close button is the exception:
// its frame is set only here and serves both orientations.
void LKSendView::build(const std::string& text, std::shared_ptr<const platform::Image> image) {
    auto self = std::static_pointer_cast<LKSendView>(shared_from_this());
    setFrame(Rect{0, 0, 320, 480});
    setBackgroundColor(platform::Color::clear());
    setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);

    panelView_ = std::make_shared<platform::View>(Rect{16, 63, 288, 335});
    addSubview(panelView_);
    panelImageView_ = std::make_shared<platform::ImageView>(Rect{0, 0, 288, 335});
    if (auto bg = platform::Image::named("bg.png")) panelImageView_->setImage(bg->stretchable(18, 18));
    panelView_->addSubview(panelImageView_);

    closeButton_ = makeButton(Rect{15, 13, 48, 30}, "关闭");
    closeButton_->setShowsTouchWhenHighlighted(true);
    closeButton_->addTarget(self, &LKSendView::onCloseButtonTouched, platform::ControlEventTouchUpInside);
    panelView_->addSubview(closeButton_);

    titleLabel_ = std::make_shared<platform::Label>(Rect{0, 0, 140, 30});
    titleLabel_->setCenter({144, 27});
    titleLabel_->setText(localized("云雀"));
    titleLabel_->setTextColor(platform::Color::black());
    titleLabel_->setShadowColor(platform::Color::white());
    titleLabel_->setShadowOffset({0, 1});
    titleLabel_->setBackgroundColor(platform::Color::clear());
    titleLabel_->setTextAlignment(platform::TextAlignment::Center);
    titleLabel_->setFont(platform::Font::systemFont(19));
    panelView_->addSubview(titleLabel_);

    sendButton_ = makeButton(Rect{225, 13, 48, 30}, "发送");
    sendButton_->addTarget(self, &LKSendView::onSendButtonTouched, platform::ControlEventTouchUpInside);
    panelView_->addSubview(sendButton_);

    contentTextView_ = std::make_shared<platform::TextView>(Rect{13, 60, 262, 150});
    contentTextView_->setEditable(true);
    contentTextView_->setDelegate(std::static_pointer_cast<platform::TextViewDelegate>(self));
    contentTextView_->setText(text);
    contentTextView_->setBackgroundColor(platform::Color::clear());
    contentTextView_->setFont(platform::Font::systemFont(16));
    panelView_->addSubview(contentTextView_);

    wordCountLabel_ = std::make_shared<platform::Label>(Rect{210, 190, 30, 30});
    wordCountLabel_->setBackgroundColor(platform::Color::clear());
    wordCountLabel_->setTextColor(platform::Color::darkGray());
    wordCountLabel_->setFont(platform::Font::systemFont(16));
    wordCountLabel_->setTextAlignment(platform::TextAlignment::Center);
    panelView_->addSubview(wordCountLabel_);

    clearTextButton_ = platform::Button::create(platform::Button::Type::Custom, Rect{240, 191, 30, 30});
    clearTextButton_->setImage(platform::Image::named("delete.png"));
    // The button shows an image and no title, so this label is what a screen reader can announce.
    clearTextButton_->setAccessibilityLabel("清除文字");
    clearTextButton_->addTarget(self, &LKSendView::onClearTextButtonTouched, platform::ControlEventTouchUpInside);
    panelView_->addSubview(clearTextButton_);

    if (image) {
        const platform::Size size = image->size();
        // A picture wider than high gets the width 120 and its height in proportion: 600x300
        // becomes 120x60. Any other gets the height 80: 300x600 becomes 40x80. A size of 0x0 keeps
        // 120x80, and the checks above each division keep the divisor from being zero.
        double w = 120, h = 80;
        if (size.width > size.height && size.width > 0) {
            h = size.height * 120 / size.width;
        } else if (size.height > 0) {
            w = size.width * 80 / size.height;
        }
        contentImageView_ = std::make_shared<platform::ImageView>(Rect{0, 0, w, h});
        contentImageView_->setImage(image);
        contentImageView_->setCenter({144, 260});
        contentImageView_->layer().borderColor = platform::Color::white();
        contentImageView_->layer().borderWidth = 5;
        contentImageView_->layer().shadowColor = platform::Color::black();
        contentImageView_->layer().shadowOffset = {0, 0};
        contentImageView_->layer().shadowOpacity = 0.5;
        contentImageView_->layer().shadowRadius = 3;
        panelView_->addSubview(contentImageView_);

        clearImageButton_ = platform::Button::create(platform::Button::Type::Custom, Rect{0, 0, 30, 30});
        clearImageButton_->setImage(platform::Image::named("close.png"));
        clearImageButton_->setAccessibilityLabel("清除图片");
        clearImageButton_->addTarget(self, &LKSendView::onClearImageButtonTouched, platform::ControlEventTouchUpInside);
        panelView_->addSubview(clearImageButton_);
        placeClearImageButton();
    }

    // Needs the text view, the counter label and the send button, so it runs after all three
    // exist. A text that is too long from the start thus disables sending at once.
    calculateTextLength();
    contentText_ = contentTextView_->text();
    // Moved only now, because the block above still reads `image`.
    contentImage_ = std::move(image);
}

// Centres the small button on the picture's top right corner, so the picture must have its final
// place first. A 120x60 picture centred at (144, 260) reaches from (84, 230) to (204, 290), which
// puts the button's centre at (204, 230). Without a picture there is nothing to place.
void LKSendView::placeClearImageButton() {
    if (!contentImageView_ || !clearImageButton_) return;
    const Rect f = contentImageView_->frame();
    clearImageButton_->setCenter({f.origin.x + f.size.width, f.origin.y});
}

// A character of three UTF-8 bytes (the CJK range) counts whole, a shorter
// one half; a four-byte character is two halves, as the phone counts it in
// two units.
int LKSendView::textLength(const std::string& text) {
    double sum = 0;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone tells how many bytes to step over, so the text is taken to be valid
        // UTF-8. "ab云" adds 0.5 + 0.5 + 1 and counts 2; "abc" adds up to 1.5 and is rounded up to
        // 2.
        size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        sum += n == 3 || n == 4 ? 1.0 : 0.5;
        i += n;
    }
    return static_cast<int>(std::ceil(sum));
}

// Keeps counter and send button in step with the text. At exactly 0 remaining the text can still
// be sent; below that the label shows the negative number in red and the button is disabled. Code
// that sets the text itself calls this afterwards, as build() and onClearTextButtonTouched() do.
void LKSendView::calculateTextLength() {
    const int remaining = kMaxLength - textLength(contentTextView_->text());
    wordCountLabel_->setText(std::to_string(remaining));
    wordCountLabel_->setTextColor(remaining >= 0 ? platform::Color::darkGray() : platform::Color::red());
    sendButton_->setEnabled(remaining >= 0);
    sendButton_->setTitleColor(remaining >= 0 ? platform::Color::white() : platform::Color::gray());
}

void LKSendView::onSendButtonTouched() {
    CORVANE_ASSERT_MAIN_THREAD();
    const std::string text = contentTextView_->text();
    // The length check leaves the button enabled for an empty text, so that case is caught here; a
    // picture alone is not sent either. The upper limit is not checked again, as the disabled
    // button stands for it.
    if (text.empty()) {
        auto alert =
            std::make_shared<platform::AlertView>(localized("云雀"), localized("请输入云雀内容"),
                                                  std::weak_ptr<platform::AlertViewDelegate>(), localized("确定"));
        alert->show();
        return;
    }
    contentText_ = text;
    // The outcome arrives later in one of the engine callbacks below. The panel stays up
    // meanwhile, with text and picture in place.
    engine_->sendLarkWithText(text, contentImage_);
}

void LKSendView::onClearTextButtonTouched() {
    contentTextView_->setText("");
    calculateTextLength();
}

// The views are only hidden, and they stay members that later layouts go on placing. Resetting
// contentImage_ is what makes the next send go out without a picture.
void LKSendView::onClearImageButtonTouched() {
    if (contentImageView_) contentImageView_->setHidden(true);
    if (clearImageButton_) clearImageButton_->setHidden(true);
    contentImage_.reset();
}

// This and the three callbacks after it replace the engine by the view as the sender and pass the
// outcome on. None of them closes the panel: the delegate decides whether to call hide(). Without
// a living delegate the outcome is dropped.
void LKSendView::engineRequestDidSucceedWithResult(LKEngine&, const platform::Value&) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (auto d = delegate()) d->sendViewDidFinishSending(*this);
}
void LKSendView::engineRequestDidFailWithError(LKEngine&, const LKError& error) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (auto d = delegate()) d->sendViewDidFailWithError(*this, error);
}
void LKSendView::engineNotAuthorized(LKEngine&) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (auto d = delegate()) d->sendViewNotAuthorized(*this);
}
void LKSendView::engineAuthorizeExpired(LKEngine&) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (auto d = delegate()) d->sendViewAuthorizeExpired(*this);
}

void LKSendView::sizeToFitOrientation(int orientation) {
    // The frames below are meant for an unrotated view, so the old rotation is taken off first and
    // the new one is applied only after the layout is complete.
    setTransform(platform::AffineTransform::identity());
    const Rect app = platform::Screen::applicationFrame();
    const bool kb = isKeyboardShowing_;
    if (dialog_orientation::isLandscape(orientation)) {
        setFrame(Rect{0, 0, 480, 320});
        panelView_->setFrame(Rect{16, 10, 448, 280});
        panelImageView_->setFrame(Rect{0, 0, 448, 280});
        if (auto bg = platform::Image::named("bg_land.png")) panelImageView_->setImage(bg->stretchable(18, 18));
        // In landscape the keyboard leaves little height: the text view shrinks from 110 to 60,
        // and the picture, the counter and its clear button move up by 60.
        contentTextView_->setFrame(kb ? Rect{13, 50, 422, 60} : Rect{13, 50, 422, 110});
        if (contentImageView_) contentImageView_->setCenter(kb ? platform::Point{224, 155} : platform::Point{224, 215});
        wordCountLabel_->setFrame(kb ? Rect{314, 100, 30, 30} : Rect{314, 160, 30, 30});
        clearTextButton_->setFrame(kb ? Rect{344, 101, 30, 30} : Rect{344, 161, 30, 30});
        sendButton_->setFrame(Rect{385, 13, 48, 30});
        titleLabel_->setCenter({224, 27});
    } else {
        setFrame(Rect{0, 0, 320, 480});
        // In portrait it is enough to raise the whole panel by 51, from 63 to 12; the controls
        // inside keep their places.
        panelView_->setFrame(kb ? Rect{16, 12, 288, 335} : Rect{16, 63, 288, 335});
        panelImageView_->setFrame(Rect{0, 0, 288, 335});
        if (auto bg = platform::Image::named("bg.png")) panelImageView_->setImage(bg->stretchable(18, 18));
        contentTextView_->setFrame(Rect{13, 60, 262, 150});
        if (contentImageView_) contentImageView_->setCenter({144, 260});
        wordCountLabel_->setFrame(Rect{210, 190, 30, 30});
        clearTextButton_->setFrame(Rect{240, 191, 30, 30});
        sendButton_->setFrame(Rect{225, 13, 48, 30});
        titleLabel_->setCenter({144, 27});
    }
    // Rounding up keeps the centre on whole points: a width of 375 gives 188 instead of 187.5.
    setCenter({app.origin.x + std::ceil(app.size.width / 2), app.origin.y + std::ceil(app.size.height / 2)});
    // Reads the picture's frame, so it has to follow the new centre set in the branches above.
    placeClearImageButton();
    setTransform(dialog_orientation::transformFor(orientation, -M_PI / 2));
    // Remembered as the orientation now laid out; deviceOrientationDidChange() compares the next
    // one with it.
    previousOrientation_ = orientation;
}

void LKSendView::deviceOrientationDidChange() {
    const int orientation = dialog_orientation::current();
    if (!dialog_orientation::shouldRotate(orientation, previousOrientation_)) return;
    dialog_orientation::animateTo(*this, orientation, &LKSendView::sizeToFitOrientation);
}

void LKSendView::keyboardWillShow() {
    // A repeated notification while the keyboard is up would only start the same animation again.
    if (isKeyboardShowing_) return;
    // Set before the animation starts, because sizeToFitOrientation() picks its frames by this
    // flag. On a pad the flag is kept as well, and only the immediate layout is skipped.
    isKeyboardShowing_ = true;
    if (LKSendViewDeviceIsPad()) return;
    std::weak_ptr<platform::View> weak = weak_from_this();
    platform::Animation::animate(0.3, [weak] {
        // The animation holds the view weakly, so a view released before the block runs is simply
        // not laid out.
        if (auto v = std::static_pointer_cast<LKSendView>(weak.lock()))
            v->sizeToFitOrientation(dialog_orientation::current());
    });
}

void LKSendView::keyboardWillHide() {
    // Cleared first, so that the layout below returns to the frames without the keyboard.
    isKeyboardShowing_ = false;
    if (LKSendViewDeviceIsPad()) return;
    std::weak_ptr<platform::View> weak = weak_from_this();
    platform::Animation::animate(0.3, [weak] {
        if (auto v = std::static_pointer_cast<LKSendView>(weak.lock()))
            v->sizeToFitOrientation(dialog_orientation::current());
    });
}

void LKSendView::show(bool animated) {
    CORVANE_ASSERT_MAIN_THREAD();
    // Holds the view until the end of the method, since a delegate called below may let go of the
    // last other reference.
    auto keep = shared_from_this();
    // Lays out before the panel is scaled down below, as its frames are meant for an unscaled
    // panel.
    sizeToFitOrientation(dialog_orientation::current());
    auto& app = platform::Application::shared();
    auto window = app.keyWindow();
    // Without a key window the first window takes the view. With no window at all the view is
    // added nowhere, but the delegate is still told.
    if (!window && !app.windows().empty()) window = app.windows().front();
    if (window) window->addSubview(shared_from_this());
    if (auto d = delegate()) d->sendViewWillAppear(*this);
    if (animated) {
        // The panel starts invisible at 0.3 of its size and overshoots to 1.1 in 0.2 s; the two
        // steps that follow take it to 0.9 and then to full size, 0.13 s each. The dimmed
        // background is set at once and takes no part in the scaling.
        panelView_->setAlpha(0);
        panelView_->setTransform(platform::AffineTransform::scale(0.3, 0.3));
        setBackgroundColor(platform::Color::rgba(0, 0, 0, 0.6));
        auto self = std::static_pointer_cast<LKSendView>(shared_from_this());
        auto next = weakCall(self, &LKSendView::bounceOutAnimationStopped);
        platform::Animation::animate(
            0.2,
            [this] {
                panelView_->setAlpha(0.5);
                panelView_->setTransform(platform::AffineTransform::scale(1.1, 1.1));
            },
            [next](bool) { next(); });
    } else {
        allAnimationsStopped();
    }
    // Paired with stopObserving() in hideAndCleanUp(), so a shown view has to be taken down
    // through hide().
    dialog_orientation::observe(*this, &LKSendView::deviceOrientationDidChange, &LKSendView::keyboardWillShow,
                                &LKSendView::keyboardWillHide);
}

// Second step of the bounce. Each step starts the next from its completion through weakCall(), so
// the chain stops by itself if the view is released midway.
void LKSendView::bounceOutAnimationStopped() {
    auto next =
        weakCall(std::static_pointer_cast<LKSendView>(shared_from_this()), &LKSendView::bounceInAnimationStopped);
    platform::Animation::animate(
        0.13,
        [this] {
            panelView_->setAlpha(0.8);
            panelView_->setTransform(platform::AffineTransform::scale(0.9, 0.9));
        },
        [next](bool) { next(); });
}

void LKSendView::bounceInAnimationStopped() {
    auto next =
        weakCall(std::static_pointer_cast<LKSendView>(shared_from_this()), &LKSendView::bounceNormalAnimationStopped);
    platform::Animation::animate(
        0.13,
        [this] {
            panelView_->setAlpha(1);
            panelView_->setTransform(platform::AffineTransform::identity());
        },
        [next](bool) { next(); });
}

void LKSendView::allAnimationsStopped() {
    // An unanimated show() gets its dimmed background here; the animated one has set the same
    // colour at its start.
    setBackgroundColor(platform::Color::rgba(0, 0, 0, 0.6));
    if (auto d = delegate()) d->sendViewDidAppear(*this);
}

// Tells the delegate before anything changes on screen. Both ways end in hideAndCleanUp(),
// directly or after a fade of 0.3 s, and that is where the delegate hears that the view is gone.
void LKSendView::hide(bool animated) {
    CORVANE_ASSERT_MAIN_THREAD();
    auto keep = shared_from_this();
    if (auto d = delegate()) d->sendViewWillDisappear(*this);
    if (!animated) {
        hideAndCleanUp();
        return;
    }
    auto next = weakCall(std::static_pointer_cast<LKSendView>(shared_from_this()), &LKSendView::hideAndCleanUp);
    platform::Animation::animate(
        0.3, [this] { setAlpha(0); }, [next](bool) { next(); });
}

void LKSendView::hideAndCleanUp() {
    // The superview may hold the last reference, and the delegate call after removeFromSuperview()
    // still needs the view.
    auto keep = shared_from_this();
    dialog_orientation::stopObserving(this);
    removeFromSuperview();
    if (auto d = delegate()) d->sendViewDidDisappear(*this);
}

// --- LKLogInAlertView -------------------------------------------------------------

namespace {

// Dot-separated numbers compared one by one ("4.10" is above "4.9"); a
// missing part counts 0.
int compareVersions(const std::string& a, const std::string& b) {
    // Reads numbers up to the first character that is neither part of a number nor a dot: "5b1.2"
    // gives {5}. Text that starts with no number gives {0}, and an empty text gives an empty list,
    // which compares like 0.
    auto parts = [](const std::string& v) {
        std::vector<long> out;
        const char* p = v.c_str();
        while (*p) {
            char* end = nullptr;
            out.push_back(std::strtol(p, &end, 10));
            if (end == p) break;
            p = *end == '.' ? end + 1 : end;
            if (*end != '.') break;
        }
        return out;
    };
    std::vector<long> x = parts(a), y = parts(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        // "5" against "5.0" compares 5 with 5 and then the missing part, as 0, with 0, so the two
        // are equal.
        long l = i < x.size() ? x[i] : 0, r = i < y.size() ? y[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

std::shared_ptr<platform::Label> makeAlertLabel(const Rect& frame, const std::string& text) {
    auto label = std::make_shared<platform::Label>(frame);
    label->setFont(platform::Font::systemFont(16));
    label->setBackgroundColor(platform::Color::clear());
    label->setTextColor(platform::Color::white());
    label->setTextAlignment(platform::TextAlignment::Left);
    label->setText(localized(text));
    return label;
}

std::shared_ptr<platform::TextField> makeAlertField(const Rect& frame) {
    auto field = std::make_shared<platform::TextField>(frame);
    field->setBorderStyle(platform::TextField::BorderStyle::RoundedRect);
    field->setReturnKeyType(platform::ReturnKeyType::Done);
    field->setBackgroundColor(platform::Color::clear());
    field->setClearButtonMode(platform::TextField::ViewMode::WhileEditing);
    // User names and passwords have to arrive as typed, so the keyboard must not capitalise the
    // first letter.
    field->setAutocapitalizationType(platform::AutocapitalizationType::None);
    return field;
}

}  // namespace

// The constructor alone leaves both text fields null, and dismissWithClickedButtonIndex() reads
// them, so an alert is to be made through create().
std::shared_ptr<LKLogInAlertView> LKLogInAlertView::create() {
    auto alert = std::make_shared<LKLogInAlertView>();
    alert->build();
    return alert;
}

LKLogInAlertView::LKLogInAlertView()
    : platform::AlertView("", "\n\n\n\n\n\n", std::weak_ptr<platform::AlertViewDelegate>(), localized("取消"),
                          {localized("登录")}) {
    CORVANE_ASSERT_MAIN_THREAD();
}

void LKLogInAlertView::build() {
    addSubview(makeAlertLabel(Rect{20, 10, 90, 22}, "用户名"));
    userIDTextField_ = makeAlertField(Rect{20, 40, 245, 30});
    userIDTextField_->setKeyboardType(platform::KeyboardType::EmailAddress);
    addSubview(userIDTextField_);
    addSubview(makeAlertLabel(Rect{20, 80, 90, 22}, "密码"));
    passwordTextField_ = makeAlertField(Rect{20, 110, 245, 30});
    passwordTextField_->setKeyboardType(platform::KeyboardType::Default);
    passwordTextField_->setSecureTextEntry(true);
    addSubview(passwordTextField_);

    const std::string version = platform::Device::systemVersion();
    // "3.2" moves the alert down by 100 and "4.3" moves it up by 10; from "5.0" on it stays in
    // place and the fields get a white background. Comparing by number matters here: as plain
    // text, "10.0" would sort below "4.0".
    if (compareVersions(version, "4.0") < 0) {
        setTransform(platform::AffineTransform::translation(0, 100));
    } else if (compareVersions(version, "5.0") < 0) {
        setTransform(platform::AffineTransform::translation(0, -10));
    } else {
        userIDTextField_->setBackgroundColor(platform::Color::white());
        passwordTextField_->setBackgroundColor(platform::Color::white());
    }
    userIDTextField_->becomeFirstResponder();
}

// The delegate is kept twice: here with its log-in type for the credentials, and in the base class
// for the ordinary alert callbacks. If it is already gone, lock() gives null and the base class
// gets an empty pointer.
void LKLogInAlertView::setDelegate(std::weak_ptr<LKLogInAlertViewDelegate> d) {
    logInDelegate_ = d;
    platform::AlertView::setDelegate(std::weak_ptr<platform::AlertViewDelegate>(d.lock()));
}

void LKLogInAlertView::dismissWithClickedButtonIndex(int index, bool animated) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (index == 1) {
        const std::string user = userIDTextField_->text();
        const std::string password = passwordTextField_->text();
        // With either field empty the base class is not called, so the alert stays open for the
        // user to complete it. Other buttons skip this check and close the alert without reporting
        // credentials.
        if (user.empty() || password.empty()) return;
        auto keep = shared_from_this();
        if (auto d = logInDelegate()) d->logInAlertViewLogInWithUserID(*this, user, password);
    }
    platform::AlertView::dismissWithClickedButtonIndex(index, animated);
}
