#pragma once
// A multi-line, scrollable text input. Typing follows the text field's rules
// (shouldChangeTextInRange, then the change, then textViewDidChange and the
// text-did-change notification); the return key types "\n" through the same
// path. The content size follows the text at once:
//   width  = the view's width,
//   height = the text measured word-wrapped in (width - 16), at least one
//            line, plus 16 (8 points of padding above and below).

#include <memory>

#include "platform/ui/font.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/text_input.h"

namespace platform {

class TextView;

class TextViewDelegate : public virtual ScrollViewDelegate {
public:
    virtual bool textViewShouldBeginEditing(TextView&) { return true; }
    virtual void textViewDidBeginEditing(TextView&) {}
    virtual bool textViewShouldEndEditing(TextView&) { return true; }
    virtual void textViewDidEndEditing(TextView&) {}
    virtual bool textViewShouldChangeTextInRange(TextView&, TextRange, const std::string&) { return true; }
    virtual void textViewDidChange(TextView&) {}
    virtual void textViewDidChangeSelection(TextView&) {}
};

class TextView : public ScrollView {
public:
    static constexpr double kPadding = 8;

    TextView();
    explicit TextView(const Rect& frame);
    std::string className() const override { return "TextView"; }

    std::shared_ptr<TextViewDelegate> delegate() const;
    // Also the scroll view's delegate.
    void setDelegate(const std::weak_ptr<TextViewDelegate>& d);

    const std::string& text() const { return text_; }
    virtual void setText(const std::string& t);
    const Font& font() const { return font_; }
    void setFont(const Font& f);
    Color textColor() const { return textColor_; }
    void setTextColor(Color c) {
        textColor_ = c;
        setNeedsDisplay();
    }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) {
        alignment_ = a;
        setNeedsDisplay();
    }
    bool isEditable() const { return editable_; }
    void setEditable(bool e);
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType k) { keyboardType_ = k; }
    ReturnKeyType returnKeyType() const { return returnKey_; }
    void setReturnKeyType(ReturnKeyType r) { returnKey_ = r; }
    bool enablesReturnKeyAutomatically() const { return autoReturn_; }
    void setEnablesReturnKeyAutomatically(bool e) { autoReturn_ = e; }
    unsigned dataDetectorTypes() const { return detectors_; }
    void setDataDetectorTypes(unsigned t) { detectors_ = t; }

    TextRange selectedRange() const { return selection_; }
    void setSelectedRange(TextRange r);
    bool isEditing() const { return editing_; }
    void scrollRangeToVisible(TextRange r);
    // The size the text needs, as described above.
    Size measuredContentSize() const;

    // --- the user's keys
    bool insertText(const std::string& s);
    bool deleteBackward();
    bool returnKey() { return insertText("\n"); }

    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void touchesEnded(const std::vector<Touch>& t) override;

    void drawRect(const Rect& rect) override;
    void boundsSizeChanged(Size old) override;

private:
    bool applyEdit(TextRange range, const std::string& replacement);
    void updateContentSize();

    std::string text_;
    size_t textUnits_ = 0;  // text_'s length in UTF-16 units
    Font font_ = Font::systemFont(12);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    bool editable_ = true;
    KeyboardType keyboardType_ = KeyboardType::Default;
    ReturnKeyType returnKey_ = ReturnKeyType::Default;
    bool autoReturn_ = false;
    unsigned detectors_ = 0;
    TextRange selection_;
    bool editing_ = false;
};

}  // namespace platform
