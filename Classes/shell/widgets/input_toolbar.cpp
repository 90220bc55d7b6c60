/*
 * Builds and runs a reply bar whose text field, voice area and send button share one row.
 * prepareSubviews creates the parts and makes the bar its field's delegate; the field's callbacks
 * then resize the bar and, in the dark style, swap the voice area for the send button. Taps and
 * height changes go on to a weakly held delegate, so they do nothing once it is gone.
 */
#include "Classes/shell/widgets/input_toolbar.h"

#include <cmath>

#include "platform/foundation/main_thread_check.h"
#include "platform/ui/button.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/graphics_context.h"

using namespace platform;

namespace {

// The voice button of the bar: a picture with a tap on it. Without its picture
// in the bundle it would be invisible, so it draws its label in a box instead.
class TalkView : public View {
public:
    using View::View;
    // The bar owns the picture through talkImage_; this link only looks at it, and a picture that
    // is gone counts as missing.
    std::weak_ptr<ImageView> picture;
    void drawRect(const Rect&) override {
        auto* ctx = currentGraphicsContext();
        auto image = picture.lock();
        if (!ctx || (image && image->image())) return;
        drawMissingPictureBox(*ctx, bounds(), accessibilityLabel(), Color::white(0.94), Color::white(0.55),
                              Color::white(0.2));
    }
};

}  // namespace

// No subviews are made here: prepareSubviews calls shared_from_this, which needs a shared_ptr to
// own the bar already.
InputToolbar::InputToolbar(const Rect& frame) : Toolbar(frame) { CORVANE_ASSERT_MAIN_THREAD(); }

void InputToolbar::prepareSubviews() {
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleRightMargin);
    setTintColor(Color::lightGray());

    talkImage_ = std::make_shared<ImageView>(Rect{9, 12, 13, 20});
    talkImage_->setImage(Image::named("talk_vaspo.png"));
    auto talkView = std::make_shared<TalkView>(Rect{275, 0, 30, 46});
    talkView->picture = talkImage_;
    tView_ = talkView;
    tView_->setAccessibilityLabel("语音");
    tView_->addSubview(talkImage_);
    auto talk = std::make_shared<TapGestureRecognizer>();
    // The bar owns tView_, which holds the recognizer, so a strong capture in its handler would
    // form a cycle and keep the bar alive.
    std::weak_ptr<InputToolbar> weak = std::static_pointer_cast<InputToolbar>(shared_from_this());
    talk->addTarget([weak](GestureRecognizer&) {
        auto self = weak.lock();
        if (auto d = self ? self->delegate_.lock() : nullptr) d->gotoTalk();
    });
    tView_->addGestureRecognizer(talk);

    textView_ = std::make_shared<ExpandingTextView>(Rect{7, 7, 310, 26});
    textView_->internalTextView()->setScrollIndicatorInsets({4, 0, 10, 0});
    textView_->setDelegate(std::static_pointer_cast<ExpandingTextViewDelegate>(weak.lock()));

    sendButton_ = Button::create(Button::Type::Custom);
    sendButton_->setBackgroundImage(Image::named("btn_2.png"), ControlStateNormal);
    sendButton_->setBackgroundImage(Image::named("btn_2_h.png"), ControlStateHighlighted);
    sendButton_->setTitle("发布");
    sendButton_->titleLabel()->setFont(Font::boldSystemFont(15));
    sendButton_->titleLabel()->setShadowOffset({0, -1});
    sendButton_->setTitleEdgeInsets({0, 2, 0, 2});
    sendButton_->addTarget(weak.lock(), &InputToolbar::inputButtonPressed, ControlEventTouchUpInside);
    sendButton_->sizeToFit();
    sendButton_->setFrame({255, (frame().size.height - 32) / 2, 53, 33});
    // The button spans x 255 to 308 and covers the voice area's 275 to 305, so one of the two is
    // hidden while the other shows.
    sendButton_->setHidden(true);

    // The field spans x 7 to 317 and overlaps both controls, so it is added before them.
    addSubview(textView_);
    addSubview(sendButton_);
    addSubview(tView_);
}

// These getters call ensurePrepared first because the members are null until prepareSubviews has
// run.
std::shared_ptr<ExpandingTextView> InputToolbar::textView() const {
    ensurePrepared();
    return textView_;
}
std::shared_ptr<Button> InputToolbar::sendButton() const {
    ensurePrepared();
    return sendButton_;
}
std::shared_ptr<View> InputToolbar::tView() const {
    ensurePrepared();
    return tView_;
}
std::shared_ptr<ImageView> InputToolbar::talkImage() const {
    ensurePrepared();
    return talkImage_;
}

// The redraw changes the pictures; the field's width and the visible button change at the next
// start or end of editing.
void InputToolbar::setIsDetail(int d) {
    isDetail_ = d;
    setNeedsDisplay();
}

void InputToolbar::reSetTextView() { textView()->setFrame({7, 4.75, 306, 39}); }

void InputToolbar::finishEdit() { textView()->resignFirstResponder(); }

void InputToolbar::inputButtonPressed() {
    // The delegate may drop the last reference to the bar during its call, and the field is still
    // needed afterwards.
    auto keep = shared_from_this();
    if (auto d = delegate_.lock()) d->inputButtonPressed(textView()->text());
    textView()->resignFirstResponder();
}

void InputToolbar::drawRect(const Rect& rect) {
    ensurePrepared();
    Toolbar::drawRect(rect);
    const bool dark = isDetail_ == 1;
    if (dark)
        if (auto bg = Image::named("textbg_black.png")) textView_->textViewBackgroundImage()->setImage(bg);
    auto image = Image::named(dark ? "toolbarbg_black.png" : "toolbarbg.png");
    // Without the picture, what Toolbar::drawRect has drawn stays as the background.
    if (!image) return;
    // The caps are half the size rounded down, so a picture 21 wide gets a left cap of 10 and
    // stretches at its middle, not at its edges.
    auto stretched = image->stretchable(static_cast<int>(std::floor(image->size().width / 2)),
                                        static_cast<int>(std::floor(image->size().height / 2)));
    if (auto* ctx = currentGraphicsContext())
        ctx->drawImage(stretched, {0, 0, bounds().size.width, bounds().size.height});
}

// Must run while the field still has its old height, since the difference is taken from its frame.
// Growing from 26 to 44 gives d = -18: the bar moves up 18 and becomes 51 high, with the button at
// y = 9. The bottom edge stays put if the bar was 7 higher than the field before.
void InputToolbar::expandingTextViewWillChangeHeight(ExpandingTextView& field, double height) {
    double d = field.frame().size.height - height;
    Rect r = frame();
    r.origin.y += d;
    r.size.height = height + 7;
    setFrame(r);
    sendButton_->setFrame({255, (r.size.height - 33) / 2, 53, 33});
    if (auto del = delegate_.lock()) del->ViewWillChangeHeight(d);
}

std::optional<bool> InputToolbar::expandingTextViewShouldBeginEditing(ExpandingTextView& field) {
    field.setPlaceholder("");
    if (isDetail_ == 1) {
        Rect f = field.frame();
        // At x = 7 a width of 240 ends at 247, clear of the send button at 255. An empty field
        // starts at height 39, while one with text keeps the height it has grown to.
        field.setFrame({f.origin.x, f.origin.y, 240, field.text().empty() ? 39 : f.size.height});
        tView_->setHidden(true);
        sendButton_->setHidden(false);
    }
    return true;
}

std::optional<bool> InputToolbar::expandingTextViewShouldEndEditing(ExpandingTextView& field) {
    // With text left in the field, the narrow layout and the send button stay, so a draft can
    // still be sent after the keyboard goes.
    if (isDetail_ == 1 && field.text().empty()) {
        field.setFrame({7, 4.75, 310, 39});
        tView_->setHidden(false);
        sendButton_->setHidden(true);
    }
    return true;
}
