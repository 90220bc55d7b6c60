/*
 * Keeps a field's outer frame in step with the content height of an inner text view. A text change
 * leads to textViewDidChange(), which holds the content height between two measured limits, calls
 * resizeTo() when the frame must change and turns scrolling on at the maximum. The limits come
 * from probe text laid out in the inner view, so a font change means measuring again. The outer
 * frame is the wanted height plus 4, with the inner view inset within it.
 */
#include "Classes/shell/widgets/expanding_text_view.h"

#include <cmath>

#include "platform/foundation/main_thread_check.h"
#include "platform/ui/animation.h"

using namespace platform;

namespace {

constexpr double kInsetX = 4, kInsetY = 3.5;

Rect innerFrame(double width, double height) { return Rect{0, 0, width, height}.insetBy(kInsetX, kInsetY); }

}  // namespace

// --- ExpandingTextViewInternal

void ExpandingTextViewInternal::setContentInset(EdgeInsets insets) {
    insets.top = -4;
    if (insets.bottom > 12) insets.bottom = 4;
    TextView::setContentInset(insets);
}

// Calls the base class's setContentInset(), so these values bypass the clamping above. With a
// bottom inset of 0, content 100 high and a frame 60 high, offsets below 40 get the bottom inset
// of 12; from 40 on the insets stay as they are.
void ExpandingTextViewInternal::setContentOffset(Point offset) {
    EdgeInsets insets = contentInset();
    if (isDragging() || isDecelerating()) {
        TextView::setContentInset({-4, insets.left, 0, insets.right});
    } else if (offset.y < insets.bottom + contentSize().height - frame().size.height && isScrollEnabled()) {
        TextView::setContentInset({-4, insets.left, 12, insets.right});
    }
    TextView::setContentOffset(offset);
}

// --- ExpandingTextView

ExpandingTextView::ExpandingTextView(const Rect& frame) : View(frame) { CORVANE_ASSERT_MAIN_THREAD(); }

std::shared_ptr<ExpandingTextView> ExpandingTextView::self() {
    return std::static_pointer_cast<ExpandingTextView>(shared_from_this());
}

// shared_from_this() works only once a shared_ptr owns the view, so this work cannot move into the
// constructor.
void ExpandingTextView::prepareSubviews() {
    const double w = frame().size.width, h = frame().size.height;
    forceSizeUpdate_ = false;
    internal_ = std::make_shared<ExpandingTextViewInternal>(innerFrame(w, h));
    internal_->setDelegate(std::static_pointer_cast<TextViewDelegate>(self()));
    internal_->setFont(Font::systemFont(15));
    internal_->setContentInset({-4, 0, -4, 0});
    internal_->setText("-");
    internal_->setScrollEnabled(false);
    internal_->setOpaque(false);
    internal_->setBackgroundColor(Color::clear());
    internal_->setShowsHorizontalScrollIndicator(false);

    placeholderLabel_ = std::make_shared<Label>(Rect{8, 5, w - 16, h});
    placeholderLabel_->setText(placeholder_);
    placeholderLabel_->setFont(internal_->font());
    placeholderLabel_->setBackgroundColor(Color::clear());
    placeholderLabel_->setTextColor(Color::gray());
    internal_->addSubview(placeholderLabel_);

    background_ = std::make_shared<ImageView>(Rect{0, 0, w, h});
    // Only the centre stretches, so the rounded ends keep their shape.
    if (auto img = Image::named("textbg.png"))
        background_->setImage(img->resizable(
            {img->size().height / 2, img->size().width / 2, img->size().height / 2, img->size().width / 2}));
    background_->setContentMode(ContentMode::ScaleToFill);
    addSubview(background_);
    addSubview(internal_);

    // The inner text is still "-" here, so the sizeToFit() inside returns without touching the
    // frame. The minimum comes before the maximum because the change check run by
    // setMaximumNumberOfLines() reads minimumHeight_.
    setMinimumNumberOfLines(1);
    animate_ = true;
    internal_->setText("");
    setMaximumNumberOfLines(4);
    sizeToFit();
}

std::shared_ptr<ExpandingTextViewInternal> ExpandingTextView::internalTextView() const {
    ensurePrepared();
    return internal_;
}

std::shared_ptr<ImageView> ExpandingTextView::textViewBackgroundImage() const {
    ensurePrepared();
    return background_;
}

std::shared_ptr<Label> ExpandingTextView::placeholderLabel() const {
    ensurePrepared();
    return placeholderLabel_;
}

void ExpandingTextView::setPlaceholder(const std::string& text) {
    ensurePrepared();
    placeholder_ = text;
    placeholderLabel_->setText(text);
}

// Borrows the live inner view: the probe text goes in, the content height is read and the old text
// goes back. The delegate stays detached until then, so neither swap can reach textViewDidChange()
// and start a resize. Callers must have prepared the subviews.
int ExpandingTextView::measure(const std::string& text) {
    std::string saved = internal_->text();
    bool hidden = internal_->isHidden();
    auto delegate = internal_->delegate();
    internal_->setHidden(true);
    internal_->setDelegate(std::weak_ptr<TextViewDelegate>());
    internal_->setText(text);
    int height = static_cast<int>(std::ceil(internal_->contentSize().height));
    internal_->setText(saved);
    internal_->setHidden(hidden);
    internal_->setDelegate(delegate);
    return height;
}

void ExpandingTextView::setMinimumNumberOfLines(int n) {
    ensurePrepared();
    minimumHeight_ = measure("-");
    sizeToFit();
    minimumLines_ = n;
}

// The probe is a dash plus n - 1 lines of "|W|"; for 3 lines measuring 60 the maximum becomes 57.
// An n below 1 measures as one line.
void ExpandingTextView::setMaximumNumberOfLines(int n) {
    ensurePrepared();
    std::string probe = "-";
    for (int i = 1; i < n; ++i) probe += "\n|W|";
    int measured = measure(probe);
    int previous = maximumHeight_;
    maximumHeight_ = measured - 3;
    maximumLines_ = n;
    if (previous != measured) {
        forceSizeUpdate_ = true;
        textViewDidChange(*internal_);
    }
}

const std::string& ExpandingTextView::text() const { return internalTextView()->text(); }

void ExpandingTextView::setText(const std::string& text) {
    ensurePrepared();
    internal_->setText(text);
    textViewDidChange(*internal_);
}

const Font& ExpandingTextView::font() const { return internalTextView()->font(); }

// Both limits depend on the font. An empty field gets its new one-line height from the sizeToFit()
// in setMinimumNumberOfLines().
void ExpandingTextView::setFont(const Font& font) {
    ensurePrepared();
    internal_->setFont(font);
    placeholderLabel_->setFont(font);
    setMaximumNumberOfLines(maximumLines_);
    setMinimumNumberOfLines(minimumLines_);
}

void ExpandingTextView::setTextColor(Color c) { internalTextView()->setTextColor(c); }
void ExpandingTextView::setTextAlignment(TextAlignment a) { internalTextView()->setTextAlignment(a); }
TextRange ExpandingTextView::selectedRange() const { return internalTextView()->selectedRange(); }
void ExpandingTextView::setSelectedRange(TextRange r) { internalTextView()->setSelectedRange(r); }
bool ExpandingTextView::isEditable() const { return internalTextView()->isEditable(); }
void ExpandingTextView::setEditable(bool e) { internalTextView()->setEditable(e); }
void ExpandingTextView::setReturnKeyType(ReturnKeyType t) { internalTextView()->setReturnKeyType(t); }
void ExpandingTextView::scrollRangeToVisible(TextRange r) { internalTextView()->scrollRangeToVisible(r); }

void ExpandingTextView::clearText() { setText(""); }

// The background ends 3 short of the frame, as in resizeTo(). The flag makes the next change check
// look at the size again, since a frame set from outside may not suit the text.
void ExpandingTextView::setFrame(const Rect& frame) {
    ensurePrepared();
    internal_->setFrame(innerFrame(frame.size.width, frame.size.height));
    background_->setFrame({0, 0, frame.size.width, frame.size.height - 3});
    forceSizeUpdate_ = true;
    View::setFrame(frame);
}

void ExpandingTextView::sizeToFit() {
    ensurePrepared();
    if (!text().empty()) return;
    Rect f = frame();
    f.size.height = minimumHeight_ + 4;
    setFrame(f);
}

bool ExpandingTextView::becomeFirstResponder() {
    View::becomeFirstResponder();
    return internalTextView()->becomeFirstResponder();
}

bool ExpandingTextView::resignFirstResponder() {
    View::resignFirstResponder();
    return internalTextView()->resignFirstResponder();
}

// With limits of 30 and 90, content 50 high gives a frame of 54 without scrolling; content 120
// high is held to 90, giving a frame of 94 with scrolling on. Empty text counts as the minimum.
void ExpandingTextView::textViewDidChange(TextView&) {
    const double c = std::ceil(internal_->contentSize().height);
    const double h = (c < minimumHeight_ || internal_->text().empty()) ? minimumHeight_ : c;
    if (internal_->frame().size.height != h || forceSizeUpdate_) {
        const bool forced = forceSizeUpdate_;
        forceSizeUpdate_ = false;
        double target = h;
        if (h > maximumHeight_) target = maximumHeight_;
        // The inner view sits inset within the frame, so its height never
        // equals the wanted one: a field that already has the height it
        // wants is not resized again, and its owner hears of real changes only.
        const bool unchanged = frame().size.height == target + 4 && !forced;
        // resizeTo() leaves the inner view at most 3 below the maximum, so it is taller than the
        // maximum only when the frame was set from outside. Such a frame is left alone while the
        // content exceeds the maximum.
        if (!unchanged && (h <= maximumHeight_ || internal_->frame().size.height <= maximumHeight_)) resizeTo(target);
        if (h > maximumHeight_ && internal_->frame().size.height > maximumHeight_) target = h;
        // Content exactly at the maximum already scrolls. The indicators flash only when scrolling
        // goes from off to on, not on each further edit.
        if (target < maximumHeight_) {
            internal_->setScrollEnabled(false);
        } else {
            bool wasOff = !internal_->isScrollEnabled();
            internal_->setScrollEnabled(true);
            if (wasOff) internal_->flashScrollIndicators();
        }
    }
    if (auto d = delegate_.lock()) d->expandingTextViewDidChange(*this);
}

void ExpandingTextView::resizeTo(double target) {
    auto me = self();
    auto d = delegate_.lock();
    if (animate_) {
        Animation::beginAnimations("growingTextView");
        Animation::setAnimationDelegate(std::weak_ptr<const void>(me));
        std::weak_ptr<ExpandingTextView> weak = me;
        // Holds the view weakly, so a running animation neither keeps it alive nor calls into a
        // destroyed one.
        Animation::setAnimationDidStopSelector([weak](const std::string&, bool, void*) {
            if (auto v = weak.lock()) v->growDidStop();
        });
        Animation::setAnimationBeginsFromCurrentState(true);
    }
    // Sent before any frame moves, so the delegate can still read the old height.
    if (d) d->expandingTextViewWillChangeHeight(*this, target + 4);
    Rect f = frame();
    // This class's own setFrame() would set forceSizeUpdate_ again, and the next edit would resize
    // and report a height that had not changed.
    View::setFrame({f.origin.x, f.origin.y, f.size.width, target + 4});
    internal_->setFrame(innerFrame(f.size.width, target + 4));
    background_->setFrame({0, 0, f.size.width, target + 1});
    if (animate_) {
        Animation::commitAnimations();
    } else if (d) {
        d->expandingTextViewDidChangeHeight(*this, target + 4);
    }
}

// Reports the height at this moment, not the target of the animation that stopped.
void ExpandingTextView::growDidStop() {
    if (auto d = delegate_.lock()) d->expandingTextViewDidChangeHeight(*this, frame().size.height);
}

bool ExpandingTextView::textViewShouldBeginEditing(TextView&) {
    auto d = delegate_.lock();
    return d ? d->expandingTextViewShouldBeginEditing(*this).value_or(true) : true;
}

bool ExpandingTextView::textViewShouldEndEditing(TextView&) {
    auto d = delegate_.lock();
    return d ? d->expandingTextViewShouldEndEditing(*this).value_or(true) : true;
}

void ExpandingTextView::textViewDidBeginEditing(TextView&) {
    if (auto d = delegate_.lock()) d->expandingTextViewDidBeginEditing(*this);
}

void ExpandingTextView::textViewDidEndEditing(TextView&) {
    if (auto d = delegate_.lock()) d->expandingTextViewDidEndEditing(*this);
}

void ExpandingTextView::textViewDidChangeSelection(TextView&) {
    if (auto d = delegate_.lock()) d->expandingTextViewDidChangeSelection(*this);
}

// Refuses a deletion in an empty field. Only a replacement that is exactly one newline counts as
// return; longer text containing newlines goes in as it is. When the delegate accepts the return,
// editing ends and no newline is typed.
bool ExpandingTextView::textViewShouldChangeTextInRange(TextView&, TextRange, const std::string& replacement) {
    if (replacement.empty() && internal_->text().empty()) return false;
    if (replacement == "\n") {
        auto d = delegate_.lock();
        if (d && d->expandingTextViewShouldReturn(*this).value_or(false)) {
            internal_->resignFirstResponder();
            return false;
        }
    }
    return true;
}
