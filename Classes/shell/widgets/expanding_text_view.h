#pragma once
// A multi-line text field that grows and shrinks with its text between a
// minimum and a maximum number of lines and scrolls once the maximum is
// reached. It wraps an inner text view (ExpandingTextViewInternal), draws a
// stretchable background under it, shows a placeholder label inside it,
// animates its height changes and reports editing and height events to its
// delegate. Heights are measured with the inner view itself, so they follow
// its font. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/text_view.h"

class ExpandingTextView;

// Every method is optional: the ones answering a question return nothing
// when not implemented, which counts as yes.
class ExpandingTextViewDelegate {
public:
    virtual ~ExpandingTextViewDelegate() = default;
    virtual std::optional<bool> expandingTextViewShouldBeginEditing(ExpandingTextView&) { return std::nullopt; }
    virtual std::optional<bool> expandingTextViewShouldEndEditing(ExpandingTextView&) { return std::nullopt; }
    virtual void expandingTextViewDidBeginEditing(ExpandingTextView&) {}
    virtual void expandingTextViewDidEndEditing(ExpandingTextView&) {}
    virtual void expandingTextViewDidChange(ExpandingTextView&) {}
    virtual void expandingTextViewWillChangeHeight(ExpandingTextView&, double /*height*/) {}
    virtual void expandingTextViewDidChangeHeight(ExpandingTextView&, double /*height*/) {}
    virtual void expandingTextViewDidChangeSelection(ExpandingTextView&) {}
    // Nothing: not implemented (a return then types a newline).
    virtual std::optional<bool> expandingTextViewShouldReturn(ExpandingTextView&) { return std::nullopt; }
};

// The inner text view: its insets keep the text clear of the background's edges.
class ExpandingTextViewInternal : public platform::TextView {
public:
    using TextView::TextView;
    std::string className() const override { return "ExpandingTextViewInternal"; }
    // The top inset is always -4; a bottom inset above 12 becomes 4.
    void setContentInset(platform::EdgeInsets insets);
    // Adjusts the insets for the new offset first (while dragging: bottom 0;
    // short of the end with scrolling on: bottom 12).
    void setContentOffset(platform::Point offset);
    void flashScrollIndicators() { ++flashes_; }
    int indicatorFlashes() const { return flashes_; }

private:
    int flashes_ = 0;
};

class ExpandingTextView : public platform::View, public platform::TextViewDelegate {
public:
    explicit ExpandingTextView(const platform::Rect& frame);
    std::string className() const override { return "ExpandingTextView"; }

    std::shared_ptr<ExpandingTextViewInternal> internalTextView() const;
    std::shared_ptr<platform::ImageView> textViewBackgroundImage() const;
    std::shared_ptr<platform::Label> placeholderLabel() const;
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& text);

    int minimumHeight() const { return minimumHeight_; }
    int maximumHeight() const { return maximumHeight_; }
    int minimumNumberOfLines() const { return minimumLines_; }
    int maximumNumberOfLines() const { return maximumLines_; }
    // The minimum height is always that of one line, whatever the count.
    void setMinimumNumberOfLines(int n);
    void setMaximumNumberOfLines(int n);
    bool animateHeightChange() const { return animate_; }
    void setAnimateHeightChange(bool a) { animate_ = a; }
    std::shared_ptr<ExpandingTextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ExpandingTextViewDelegate> d) { delegate_ = std::move(d); }

    // Forwarded to the inner view; setting the text resizes at once, setting
    // the font measures both limits again.
    const std::string& text() const;
    void setText(const std::string& text);
    const platform::Font& font() const;
    void setFont(const platform::Font& font);
    void setTextColor(platform::Color c);
    void setTextAlignment(platform::TextAlignment a);
    platform::TextRange selectedRange() const;
    void setSelectedRange(platform::TextRange r);
    bool isEditable() const;
    void setEditable(bool e);
    void setReturnKeyType(platform::ReturnKeyType t);
    bool hasText() const { return !text().empty(); }
    void scrollRangeToVisible(platform::TextRange r);
    void clearText();

    void setFrame(const platform::Rect& frame) override;
    // With no text only: one line high (plus 4).
    void sizeToFit();
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // The change check, after every edit and every change of the text in code.
    void textViewDidChange(platform::TextView&) override;
    bool textViewShouldBeginEditing(platform::TextView&) override;
    bool textViewShouldEndEditing(platform::TextView&) override;
    void textViewDidBeginEditing(platform::TextView&) override;
    void textViewDidEndEditing(platform::TextView&) override;
    void textViewDidChangeSelection(platform::TextView&) override;
    bool textViewShouldChangeTextInRange(platform::TextView&, platform::TextRange range,
                                         const std::string& replacement) override;
    // End of a height animation: tells the delegate the height now.
    void growDidStop();

protected:
    void prepareSubviews() override;

private:
    std::shared_ptr<ExpandingTextView> self();
    // The inner view's content height for `text`, measured in the inner view itself.
    int measure(const std::string& text);
    void resizeTo(double target);

    std::shared_ptr<ExpandingTextViewInternal> internal_;
    std::shared_ptr<platform::ImageView> background_;
    std::shared_ptr<platform::Label> placeholderLabel_;
    std::string placeholder_;
    int minimumHeight_ = 0, maximumHeight_ = 0;
    int minimumLines_ = 1, maximumLines_ = 4;
    bool animate_ = true;
    bool forceSizeUpdate_ = false;
    std::weak_ptr<ExpandingTextViewDelegate> delegate_;
};
