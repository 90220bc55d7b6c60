/*
 * Draws and sizes five small views. The placeholder label is made on the first drawing that has a
 * placeholder, then shown or hidden through its alpha as the text changes. The self-sizing label
 * measures again after a new text or font, while the chat bubble takes its size from its label
 * during layout. Subviews and the change observer are set up in prepareSubviews(), so methods that
 * rely on them call ensurePrepared() first.
 */
#include "Classes/shell/widgets/small_text_widgets.h"

#include "platform/foundation/main_thread_check.h"
#include "platform/ui/image.h"
#include "platform/ui/text_input.h"

using namespace platform;

// --- PlaceholderTextView

PlaceholderTextView::PlaceholderTextView(const Rect& frame) : TextView(frame) { CORVANE_ASSERT_MAIN_THREAD(); }

PlaceholderTextView::~PlaceholderTextView() {
    CORVANE_ASSERT_MAIN_THREAD();
    if (observer_) NotificationCenter::defaultCenter().removeObserver(observer_);
}

void PlaceholderTextView::prepareSubviews() {
    // Every text view's changes, not only this one's.
    std::weak_ptr<PlaceholderTextView> weak = std::static_pointer_cast<PlaceholderTextView>(shared_from_this());
    // The view is passed weakly, both here and inside the handler. A strong reference in the
    // handler would keep the view alive, and the destructor that removes the observer would not
    // run.
    observer_ = NotificationCenter::defaultCenter().addObserver(std::weak_ptr<const void>(weak.lock()),
                                                                kTextViewTextDidChangeNotification, nullptr,
                                                                [weak](const Notification&) {
                                                                    if (auto self = weak.lock()) self->textChanged();
                                                                });
}

void PlaceholderTextView::setPlaceholder(const std::string& text) {
    ensurePrepared();
    placeholder_ = text;
    setNeedsDisplay();
}

void PlaceholderTextView::setPlaceholderColor(Color c) {
    placeholderColor_ = c;
    setNeedsDisplay();
}

// Finds the label by its tag, so a change that arrives before the first drawing finds none and
// changes nothing.
void PlaceholderTextView::textChanged() {
    if (placeholder_.empty()) return;
    if (auto label = viewWithTag(kPlaceholderTag)) label->setAlpha(text().empty() ? 1 : 0);
}

void PlaceholderTextView::drawRect(const Rect& rect) {
    ensurePrepared();
    if (!placeholder_.empty()) {
        if (!placeHolderLabel_) {
            // Eight points stay free on the left and the right: a view 300 wide wraps its
            // placeholder at 284.
            placeHolderLabel_ = std::make_shared<Label>(Rect{8, 8, bounds().size.width - 16, 0});
            placeHolderLabel_->setLineBreakMode(LineBreakMode::WordWrap);
            placeHolderLabel_->setNumberOfLines(0);
            placeHolderLabel_->setFont(font());
            placeHolderLabel_->setBackgroundColor(Color::clear());
            placeHolderLabel_->setTextColor(placeholderColor_);
            // Starts transparent so that text already in the view is not overprinted; the check
            // before the base drawing raises it to 1 when the view is empty.
            placeHolderLabel_->setAlpha(0);
            placeHolderLabel_->setTag(kPlaceholderTag);
            addSubview(placeHolderLabel_);
        }
        placeHolderLabel_->setText(placeholder_);
        Size fit = placeHolderLabel_->sizeThatFits({bounds().size.width - 16, 0});
        placeHolderLabel_->setFrame({8, 8, fit.width, fit.height});
        sendSubviewToBack(placeHolderLabel_);
    }
    if (text().empty() && !placeholder_.empty()) viewWithTag(kPlaceholderTag)->setAlpha(1);
    TextView::drawRect(rect);
}

// --- SetText

SetText::SetText(const Rect& frame) : PlaceholderTextView(frame) {
    CORVANE_ASSERT_MAIN_THREAD();
    setPlaceholder("用的不爽，提点意见！");
}

// The base call comes first because textChanged() reads the stored text; an empty one brings the
// placeholder back.
void SetText::setText(const std::string& text) {
    PlaceholderTextView::setText(text);
    textChanged();
}

// --- AdaptiveLabel

AdaptiveLabel::AdaptiveLabel(const Rect& frame) : Label(frame) {
    CORVANE_ASSERT_MAIN_THREAD();
    setNumberOfLines(0);
}

void AdaptiveLabel::setText(const std::string& text) {
    Label::setText(text);
    adaptiveWithText(text);
}

void AdaptiveLabel::setFont(const Font& font) {
    Label::setFont(font);
    adaptiveWithText(text());
}

// Text 60 high when wrapped at a width of 200 makes a mode 0 label 200 by 60. In other modes, text
// 100 high when wrapped at the label's height of 40 makes it 100 by 40. Empty text leaves the last
// frame in place.
void AdaptiveLabel::adaptiveWithText(const std::string& text) {
    if (text.empty()) return;
    Rect f = frame();
    if (fixedMode_ == 0) {
        Size s = sizeWithFont(text, font(), {f.size.width, 2000}, LineBreakMode::WordWrap);
        setFrame({f.origin.x, f.origin.y, f.size.width, s.height});
    } else {
        Size s = sizeWithFont(text, font(), {f.size.height, 2000}, LineBreakMode::WordWrap);
        setFrame({f.origin.x, f.origin.y, s.height, f.size.height});
    }
}

// --- ChatPopView

ChatPopView::ChatPopView(const Rect& frame, int direction) : View(frame), direction_(direction) {
    CORVANE_ASSERT_MAIN_THREAD();
    setBackgroundColor(Color::clear());
}

// The background goes in before the label, so the text is drawn over it. The background's size
// here is provisional, as layoutSubviews() sets it again.
void ChatPopView::prepareSubviews() {
    const double w = frame().size.width, h = frame().size.height;
    popBackground_ = std::make_shared<ImageView>(Rect{0, 0, w, h});
    if (auto img = Image::named(direction_ == 1 ? "tlk1.png" : "tlk2.png"))
        popBackground_->setImage(img->stretchable(21, 15));
    contentLabel_ = std::make_shared<Label>(direction_ == 1 ? Rect{5, 20, 285, h} : Rect{5, 15, 285, h});
    contentLabel_->setNumberOfLines(0);
    contentLabel_->setBackgroundColor(Color::clear());
    addSubview(popBackground_);
    addSubview(contentLabel_);
}

std::shared_ptr<ImageView> ChatPopView::popBackground() const {
    ensurePrepared();
    return popBackground_;
}

std::shared_ptr<Label> ChatPopView::contentLabel() const {
    ensurePrepared();
    return contentLabel_;
}

void ChatPopView::setText(const std::string& text) {
    ensurePrepared();
    contentLabel_->setText(text);
    contentLabel_->setFont(Font::systemFont(14));
    contentLabel_->setTextColor(Color::white(85 / 255.0));
    setNeedsLayout();
}

// The size comes from the label's frame, not from its text: a label of 285 by 40 makes the bubble
// 315 by 55, and the background then takes that new height. The label's frame is left alone, so a
// repeated pass gives the same result.
void ChatPopView::layoutSubviews() {
    ensurePrepared();
    Rect f = frame();
    Size label = contentLabel_->frame().size;
    setFrame({f.origin.x, f.origin.y, label.width + 30, label.height + 15});
    popBackground_->setFrame({0, 10, 300, frame().size.height});
}

// --- TogetherCell

TogetherCell::TogetherCell() : TableViewCell(Style::Subtitle, "TogetherCell") {
    CORVANE_ASSERT_MAIN_THREAD();
    setFrame({0, 0, 320, 44});
}

std::shared_ptr<TogetherCell> TogetherCell::cell() {
    auto c = std::make_shared<TogetherCell>();
    c->checkButton();  // the button and separator are there from the start
    return c;
}

void TogetherCell::prepareSubviews() {
    TableViewCell::prepareSubviews();
    textLabel()->setTextAlignment(TextAlignment::Left);
    checkButton_ = Button::create(Button::Type::Custom, {0, 0, 40, 40});
    setAccessoryView(checkButton_);
    auto line = std::make_shared<ImageView>(Image::named("line.png"));
    // With the height of 44 set in the constructor the line sits at y 43; it is placed once, here.
    line->setFrame({0, frame().size.height - 1, frame().size.width, 1});
    contentView()->addSubview(line);
}
