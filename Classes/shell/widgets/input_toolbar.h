#pragma once
// The reply bar at the bottom of a thread: an expanding text field, a voice
// area with a microphone and a send button "发布". It grows upward with the
// text, shows the voice area or the send button depending on whether the
// user is typing, and reports to its delegate. It is the delegate of its own
// text field. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "Classes/shell/widgets/expanding_text_view.h"
#include "platform/ui/button.h"
#include "platform/ui/toolbar.h"

// Every method is optional.
class InputToolbarDelegate {
public:
    virtual ~InputToolbarDelegate() = default;
    // The send button was tapped, with the field's text (even when empty).
    virtual void inputButtonPressed(const std::string& /*text*/) {}
    virtual void gotoTalk() {}
    // The bar changes height: the old field height minus the new (negative when it grows).
    virtual void ViewWillChangeHeight(double /*delta*/) {}
    virtual void gotoReply() {}
};

class InputToolbar : public platform::Toolbar, public ExpandingTextViewDelegate {
public:
    explicit InputToolbar(const platform::Rect& frame);
    std::string className() const override { return "InputToolbar"; }

    std::shared_ptr<ExpandingTextView> textView() const;
    std::shared_ptr<platform::Button> sendButton() const;
    std::shared_ptr<platform::View> tView() const;
    std::shared_ptr<platform::ImageView> talkImage() const;
    std::shared_ptr<InputToolbarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<InputToolbarDelegate> d) { delegate_ = std::move(d); }
    // 1: the dark style with its editing layout; anything else the plain style.
    int isDetail() const { return isDetail_; }
    void setIsDetail(int d);

    // The field back to (7, 4.75, 306, 39).
    void reSetTextView();
    void finishEdit();
    // The send button's action.
    void inputButtonPressed();
    void drawRect(const platform::Rect& rect) override;

    void expandingTextViewWillChangeHeight(ExpandingTextView&, double height) override;
    std::optional<bool> expandingTextViewShouldBeginEditing(ExpandingTextView&) override;
    std::optional<bool> expandingTextViewShouldEndEditing(ExpandingTextView&) override;
    void expandingTextViewDidChange(ExpandingTextView&) override {}

protected:
    void prepareSubviews() override;

private:
    std::shared_ptr<ExpandingTextView> textView_;
    std::shared_ptr<platform::Button> sendButton_;
    std::shared_ptr<platform::View> tView_;
    std::shared_ptr<platform::ImageView> talkImage_;
    std::weak_ptr<InputToolbarDelegate> delegate_;
    int isDetail_ = 0;
};
