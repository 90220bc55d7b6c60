#pragma once
// The callout ("bubble") over a selected annotation view: a bubble built from
// two stretchable half-images with a title line and an optional detail line,
// whose width follows the text between fixed limits; and the variant that
// carries the annotation view's left and right accessory views inside it. A
// tap on the bubble reaches the delegate (the map view) as onMoreButtonClicked.
// The accessories are drawn over the bubble and take the touches there: a
// tap on an accessory control is the callout's tap too.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/outline_item.h"
#include "platform/ui/view.h"

namespace mapsdk {

class BubbleButton : public platform::Control {
public:
    BubbleButton(const std::optional<std::string>& leftImage, const std::optional<std::string>& highlightedLeftImage,
                 const platform::Rect& leftStretchRect, const std::optional<std::string>& rightImage,
                 const std::optional<std::string>& highlightedRightImage, const platform::Rect& rightStretchRect);
    std::string className() const override { return "BubbleButton"; }

    // Sizes the bubble to the longer text plus padding, within the limits.
    void setText(const std::optional<std::string>& text, const std::optional<std::string>& detailText);
    // The halves share the width; the texts move right by a positive offset.
    void adjustBubbleForWidth(double width, double leftOffset);
    void setHighlighted(bool h) override;

    double maxWidth() const { return maxWidth_; }
    void setMaxWidth(double w) { maxWidth_ = w; }
    double minWidth() const { return minWidth_; }
    void setMinWidth(double w) { minWidth_ = w; }
    double bubbleHeight() const { return bubbleHeight_; }
    void setBubbleHeight(double h) { bubbleHeight_ = h; }
    const std::shared_ptr<platform::Label>& label() const { return label_; }
    const std::shared_ptr<platform::Label>& detailLabel() const { return detailLabel_; }
    const std::shared_ptr<platform::ImageView>& leftImage() const { return leftImage_; }
    const std::shared_ptr<platform::ImageView>& rightImage() const { return rightImage_; }

protected:
    // The halves, then the texts (a constructor cannot add them: see View).
    void prepareSubviews() override;

private:
    void initElements();

    std::shared_ptr<platform::Label> label_;
    std::shared_ptr<platform::Label> detailLabel_;
    std::shared_ptr<platform::ImageView> leftImage_;
    std::shared_ptr<platform::ImageView> rightImage_;
    double maxWidth_ = 300;
    double minWidth_ = 86;
    double textPadding_ = 5;
    double bubbleHeight_ = 41;
};

class BubbleBaseViewDelegate {
public:
    virtual ~BubbleBaseViewDelegate() = default;
    virtual void onMoreButtonClicked() = 0;
};

class BubbleBaseView : public platform::View {
public:
    BubbleBaseView();
    ~BubbleBaseView() override;
    std::string className() const override { return "BubbleBaseView"; }

    // Takes the button's size (keeping its own origin); the button moves to (0, 0).
    virtual void setText(const std::optional<std::string>& text, const std::optional<std::string>& detailText);
    // The point becomes the callout's bottom centre (its tip).
    void showAtPoint(platform::Point point);
    void onClickContentButton();
    // Replaces the bubble with one made from this class's image names.
    void initBubbleButton();

    std::weak_ptr<BubbleBaseViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<BubbleBaseViewDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<BubbleButton>& bubbleButton() const { return bubbleButton_; }
    // `callout "title" "detail"`, tappable; below it what it carries besides its texts.
    platform::OutlineItem outlineItem() const;

    virtual std::string middleBubbleLeftImage() const { return "icon_bubble_middle_left"; }
    virtual std::string middleBubbleLeftHighlightedImage() const { return "icon_bubble_middle_left_highlighted"; }
    virtual platform::Rect middleBubbleLeftImageStretchRect() const { return {10, 0, 0, 0}; }
    virtual std::string middleBubbleRightImage() const { return "icon_bubble_middle_right"; }
    virtual std::string middleBubbleRightHighlightedImage() const { return "icon_bubble_middle_right_highlighted"; }
    virtual platform::Rect middleBubbleRightImageStretchRect() const { return {9, 0, 0, 0}; }

protected:
    void installButton(std::shared_ptr<BubbleButton> button);
    // The bubble, made in the constructor, is added here.
    void prepareSubviews() override;

private:
    std::shared_ptr<BubbleButton> bubbleButton_;
    std::weak_ptr<BubbleBaseViewDelegate> delegate_;
};

class ActionBubbleView : public BubbleBaseView {
public:
    static constexpr double kAccessoryCap = 32;
    static constexpr double kAccessoryGap = 3;

    ActionBubbleView(std::shared_ptr<platform::View> leftView, std::shared_ptr<platform::View> rightView);
    ~ActionBubbleView() override;
    std::string className() const override { return "ActionBubbleView"; }

    void setText(const std::optional<std::string>& text, const std::optional<std::string>& detailText) override;
    void adjustLeftRightBubbles(double leftWidth, double rightWidth);
    // An accessory control's tap: the delegate hears it as the bubble's (it
    // has no other way to hear the callout).
    void onClickLeftButton() { onClickContentButton(); }
    void onClickRightButton() { onClickContentButton(); }

    std::shared_ptr<platform::View> leftView() const { return leftView_.lock(); }
    std::shared_ptr<platform::View> rightView() const { return rightView_.lock(); }
    int leftViewRightViewWidth() const { return leftViewRightViewWidth_; }

    std::string middleBubbleLeftImage() const override { return "icon_action_bubble_middle_left"; }
    std::string middleBubbleLeftHighlightedImage() const override {
        return "icon_action_bubble_middle_left_highlighted";
    }
    platform::Rect middleBubbleLeftImageStretchRect() const override { return {1, 0, 0, 0}; }
    std::string middleBubbleRightImage() const override { return "icon_action_bubble_middle_right"; }
    std::string middleBubbleRightHighlightedImage() const override {
        return "icon_action_bubble_middle_right_highlighted";
    }
    platform::Rect middleBubbleRightImageStretchRect() const override { return {8, 0, 0, 0}; }

protected:
    // The accessory views above the bubble, taking the touches they cover.
    void prepareSubviews() override;

private:
    std::weak_ptr<platform::View> leftView_;
    std::weak_ptr<platform::View> rightView_;
    // Held from the constructor until they are added.
    std::vector<std::shared_ptr<platform::View>> accessories_;
    int leftViewRightViewWidth_ = 0;
};

}  // namespace mapsdk
