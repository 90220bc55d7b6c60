/*
 * Measures the callout's texts, lays out the bubble around them and passes taps on to a weakly
 * held delegate. BubbleButton fits its labels and two half-images to one width, BubbleBaseView
 * takes on that button's size, and ActionBubbleView reserves room at the sides and widens the same
 * button beneath its accessories. Constructors only create the children; prepareSubviews attaches
 * them later, when a shared pointer owns the parent. setText has to run before showAtPoint, which
 * positions the view from its current size.
 */
#include "map/sdk/callout_view.h"

#include <algorithm>
#include <cmath>

#include "map/sdk/annotation_view.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/ui/font.h"
#include "platform/ui/outline.h"

namespace mapsdk {

namespace {

// Absent text measures as zero by zero, so a missing detail line adds neither width nor height to
// the layout.
platform::Size TextSize(const std::optional<std::string>& text, const platform::Font& font) {
    return text ? platform::sizeWithFont(*text, font) : platform::Size{};
}

void SetOrigin(platform::View& view, platform::Point origin) {
    platform::Rect f = view.frame();
    f.origin = origin;
    view.setFrame(f);
}

void SetSize(platform::View& view, platform::Size size) {
    platform::Rect f = view.frame();
    f.size = size;
    view.setFrame(f);
}

}  // namespace

BubbleButton::BubbleButton(const std::optional<std::string>& leftImage,
                           const std::optional<std::string>& highlightedLeftImage,
                           const platform::Rect& leftStretchRect, const std::optional<std::string>& rightImage,
                           const std::optional<std::string>& highlightedRightImage,
                           const platform::Rect& rightStretchRect) {
    CORVANE_ASSERT_MAIN_THREAD();
    leftImage_ = StretchImageUtil::getStretchImageViewWithImageName(leftImage, highlightedLeftImage, leftStretchRect);
    rightImage_ =
        StretchImageUtil::getStretchImageViewWithImageName(rightImage, highlightedRightImage, rightStretchRect);
    initElements();
}

// The order is the stacking order: the half-images go in first so that the labels draw over them.
void BubbleButton::prepareSubviews() {
    for (const std::shared_ptr<platform::View>& v :
         {std::static_pointer_cast<platform::View>(leftImage_), std::static_pointer_cast<platform::View>(rightImage_),
          std::static_pointer_cast<platform::View>(label_), std::static_pointer_cast<platform::View>(detailLabel_)})
        addSubview(v);
}

// setText measures with these labels' fonts, so the labels and fonts must exist before the first
// text is set.
void BubbleButton::initElements() {
    const platform::Color grey = platform::Color::rgba(59 / 255.0, 59 / 255.0, 59 / 255.0, 1);
    label_ = std::make_shared<platform::Label>();
    detailLabel_ = std::make_shared<platform::Label>();
    for (const auto& l : {label_, detailLabel_}) {
        l->setBackgroundColor(std::nullopt);
        l->setTextColor(grey);
        l->setTextAlignment(platform::TextAlignment::Center);
    }
    label_->setFont(platform::Font::systemFont(15));
    detailLabel_->setFont(platform::Font::systemFont(13));
}

// The wider line plus 5 points of padding per side sets the width, held to the limits. With the
// defaults of 86 and 300, a 100-point title gives 110, a 40-point one is raised to 86, and a
// 400-point one is cut to 300, leaving 290 for the text.
void BubbleButton::setText(const std::optional<std::string>& text, const std::optional<std::string>& detailText) {
    const platform::Size title = TextSize(text, label_->font());
    const platform::Size detail = TextSize(detailText, detailLabel_->font());
    const double content = std::max(title.width, detail.width) + 2 * textPadding_;
    const double width = content > maxWidth_ ? maxWidth_ : std::max(content, minWidth_);
    const double inner = width - 2 * textPadding_;
    // Centres the two lines as one block: with a bubble height of 41 and lines of 18 and 15, the
    // title starts at floor(8 / 2) = 4 and the detail at 22.
    label_->setFrame(
        {textPadding_, std::floor((bubbleHeight_ - (title.height + detail.height)) / 2), inner, title.height});
    label_->setText(text.value_or(""));
    if (detailText) {
        detailLabel_->setHidden(false);
        detailLabel_->setFrame({textPadding_, label_->frame().maxY(), inner, detail.height});
        detailLabel_->setText(*detailText);
    } else {
        // Only hides the label: its old text and frame stay until the next detail replaces them.
        detailLabel_->setHidden(true);
    }
    // Zero offset, because the frames set above already place the texts; this call only fits the
    // halves and the button to the width.
    adjustBubbleForWidth(width, 0);
}

// The right half takes the remainder, so an odd width leaves no gap: 111 splits into 55 and 56.
// The button's height comes from the left image, not from bubbleHeight_.
void BubbleButton::adjustBubbleForWidth(double width, double leftOffset) {
    const double half = std::floor(width / 2);
    leftImage_->setFrame({0, 0, half, leftImage_->frame().size.height});
    rightImage_->setFrame({half, 0, width - half, rightImage_->frame().size.height});
    SetSize(*this, {width, leftImage_->frame().size.height});
    // The shift is relative to where the labels are now, so repeated calls add up; setText puts
    // them back at the padding.
    if (leftOffset > 0.00001) {
        SetOrigin(*label_, {label_->frame().origin.x + leftOffset, label_->frame().origin.y});
        if (!detailLabel_->isHidden()) {
            SetOrigin(*detailLabel_, {detailLabel_->frame().origin.x + leftOffset, detailLabel_->frame().origin.y});
        }
    }
}

void BubbleButton::setHighlighted(bool h) {
    platform::Control::setHighlighted(h);
    leftImage_->setHighlighted(h);
    rightImage_->setHighlighted(h);
}

BubbleBaseView::BubbleBaseView() {
    CORVANE_ASSERT_MAIN_THREAD();
    // A virtual call made here would not reach a subclass's image names, so a subclass gets its
    // own bubble only when initBubbleButton is called after construction.
    installButton(std::make_shared<BubbleButton>("icon_bubble_middle_left", "icon_bubble_middle_left_highlighted",
                                                 platform::Rect{10, 0, 0, 0}, "icon_bubble_middle_right",
                                                 "icon_bubble_middle_right_highlighted", platform::Rect{9, 0, 0, 0}));
}

BubbleBaseView::~BubbleBaseView() {
    CORVANE_ASSERT_MAIN_THREAD();
    // The button may outlive this view in someone else's hands.
    if (bubbleButton_) bubbleButton_->removeTarget(nullptr, platform::ControlEventAllEvents);
}

// The button must not be null. A replacement starts with empty labels and default limits, so
// setText has to be called again after a swap.
void BubbleBaseView::installButton(std::shared_ptr<BubbleButton> button) {
    if (bubbleButton_) {
        bubbleButton_->removeTarget(nullptr, platform::ControlEventAllEvents);
        bubbleButton_->removeFromSuperview();
    }
    bubbleButton_ = std::move(button);
    // The action captures a bare this, which is why both the destructor and a later replacement
    // call removeTarget on the button.
    bubbleButton_->addAction([this](platform::Control&) { onClickContentButton(); },
                             platform::ControlEventTouchUpInside);
    // Before this view is held by a shared pointer (in its constructor) the
    // bubble would not learn its superview: it is added when the view is prepared.
    if (!weak_from_this().expired()) insertSubview(bubbleButton_, 0);
}

// installButton may already have added the bubble, hence the superview check. Index 0 keeps it
// beneath the other subviews.
void BubbleBaseView::prepareSubviews() {
    if (bubbleButton_ && bubbleButton_->superview().get() != this) insertSubview(bubbleButton_, 0);
}

void BubbleBaseView::initBubbleButton() {
    installButton(std::make_shared<BubbleButton>(
        middleBubbleLeftImage(), middleBubbleLeftHighlightedImage(), middleBubbleLeftImageStretchRect(),
        middleBubbleRightImage(), middleBubbleRightHighlightedImage(), middleBubbleRightImageStretchRect()));
}

void BubbleBaseView::setText(const std::optional<std::string>& text, const std::optional<std::string>& detailText) {
    bubbleButton_->setText(text, detailText);
    SetSize(*this, bubbleButton_->frame().size);
    SetOrigin(*bubbleButton_, {0, 0});
}

// A view of 101 by 40 shown at (200, 100) gets the origin (150, 60). A later change of size does
// not move it, so call this again after setText.
void BubbleBaseView::showAtPoint(platform::Point point) {
    const platform::Size size = frame().size;
    SetOrigin(*this, {point.x - std::floor(size.width / 2), point.y - size.height});
}

void BubbleBaseView::onClickContentButton() {
    if (auto d = delegate_.lock()) d->onMoreButtonClicked();
}

ActionBubbleView::ActionBubbleView(std::shared_ptr<platform::View> leftView,
                                   std::shared_ptr<platform::View> rightView) {
    CORVANE_ASSERT_MAIN_THREAD();
    double width = 0;
    if (leftView) {
        leftView_ = leftView;
        width += leftView->frame().size.width;
        accessories_.push_back(leftView);
    }
    if (rightView) {
        rightView_ = rightView;
        width += rightView->frame().size.width;
        accessories_.push_back(rightView);
    }
    // Summed once from the full accessory widths at construction, with any fraction dropped; later
    // resizing of an accessory does not change it.
    leftViewRightViewWidth_ = static_cast<int>(width);
}

void ActionBubbleView::prepareSubviews() {
    // The base class inserts the bubble first, so the accessories added next lie above it.
    BubbleBaseView::prepareSubviews();
    for (const auto& v : accessories_) {
        addSubview(v);
        // What a person sees on top is what a finger reaches: an accessory
        // set to take no touches of its own (so that, under it, the bubble
        // would take them) takes them here, and a tap on it is still the
        // callout's tap.
        v->setUserInteractionEnabled(true);
    }
    // From here this class refers to the accessories only through weak pointers, so leftView() and
    // rightView() can return null and callers check them.
    accessories_.clear();
    const auto self = std::static_pointer_cast<ActionBubbleView>(shared_from_this());
    if (auto c = std::dynamic_pointer_cast<platform::Control>(leftView()))
        c->addTarget(self, &ActionBubbleView::onClickLeftButton, platform::ControlEventTouchUpInside);
    if (auto c = std::dynamic_pointer_cast<platform::Control>(rightView()))
        c->addTarget(self, &ActionBubbleView::onClickRightButton, platform::ControlEventTouchUpInside);
}

ActionBubbleView::~ActionBubbleView() {
    CORVANE_ASSERT_MAIN_THREAD();
    for (const auto& v : {leftView_.lock(), rightView_.lock()}) {
        // An accessory that has since moved to another parent is left there.
        if (v && v->superview().get() == this) v->removeFromSuperview();
    }
}

void ActionBubbleView::setText(const std::optional<std::string>& text, const std::optional<std::string>& detailText) {
    auto& button = *bubbleButton();
    // Starts again from 300 on each call, so the reductions below do not pile up from one text to
    // the next.
    button.setMaxWidth(300 - leftViewRightViewWidth_);
    double left = 0;
    double right = 0;
    if (auto v = leftView()) {
        // The reserved width is capped, the accessory's own frame is not: 20 points reserve 23,
        // and 50 points reserve 35.
        left = std::min(kAccessoryCap, v->frame().size.width) + kAccessoryGap;
        button.setMaxWidth(button.maxWidth() - left);
    }
    if (auto v = rightView()) {
        right = std::min(kAccessoryCap, v->frame().size.width) + kAccessoryGap;
        button.setMaxWidth(button.maxWidth() - right);
    }
    // The limit must be final before this call, which reads it; the button's resulting width is
    // then the input for placing the accessories.
    button.setText(text, detailText);
    adjustLeftRightBubbles(left, right);
}

// Run this once after each button setText: it reads the button's width and then widens it, so a
// second call would add the side widths again. With a bubble of 100 and 20-point accessories on
// both sides, the view becomes 23 + 100 + 23 = 146 wide.
void ActionBubbleView::adjustLeftRightBubbles(double leftWidth, double rightWidth) {
    auto& button = *bubbleButton();
    const double bubble = button.frame().size.width;
    SetSize(*this, {leftWidth + bubble + rightWidth, button.frame().size.height});
    if (auto v = leftView()) {
        SetOrigin(*v, {6, std::floor((button.bubbleHeight() - v->frame().size.height) / 2)});
    }
    if (auto v = rightView()) {
        // Mirrors the 6-point margin on the left: in the same example the accessory spans 120 to
        // 140 of 146.
        SetOrigin(*v, {leftWidth + bubble - 3, std::floor((button.bubbleHeight() - v->frame().size.height) / 2)});
    }
    // Stretches the halves under the accessories as well, and moves the texts clear of the left
    // one.
    button.adjustBubbleForWidth(frame().size.width, leftWidth);
}

platform::OutlineItem BubbleBaseView::outlineItem() const {
    platform::OutlineItem item;
    item.text = "callout";
    if (bubbleButton_) {
        // The hidden check matters because setText leaves the previous detail in its label when
        // there is no new one.
        for (const auto& label : {bubbleButton_->label(), bubbleButton_->detailLabel()})
            if (label && !label->isHidden() && !label->text().empty())
                item.text += " " + platform::quotedText(label->text());
    }
    item.actionable = true;
    std::vector<std::shared_ptr<platform::View>> carried;
    for (const auto& sub : subviews())
        if (sub != bubbleButton_) carried.push_back(sub);
    item.children = std::move(carried);
    return item;
}

}  // namespace mapsdk
