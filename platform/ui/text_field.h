#pragma once
// A one-line text input. Typing goes through the delegate as on the phone:
// shouldChangeCharacters(range, replacement) may refuse; an accepted change
// updates the text and caret, then sends EditingChanged and posts the
// text-did-change notification. setText is programmatic: no delegate, no
// event, no notification. Becoming first responder asks shouldBeginEditing,
// then didBeginEditing and EditingDidBegin, and brings up the keyboard.

#include <memory>
#include <optional>

#include "platform/ui/control.h"
#include "platform/ui/font.h"
#include "platform/ui/image.h"
#include "platform/ui/text_input.h"

namespace platform {

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
    virtual void textFieldDidBeginEditing(TextField&) {}
    virtual bool textFieldShouldEndEditing(TextField&) { return true; }
    virtual void textFieldDidEndEditing(TextField&) {}
    virtual bool textFieldShouldChangeCharacters(TextField&, TextRange, const std::string&) { return true; }
    virtual bool textFieldShouldClear(TextField&) { return true; }
    virtual bool textFieldShouldReturn(TextField&) { return true; }
};

class TextField : public Control {
public:
    enum class BorderStyle { None, Line, Bezel, RoundedRect };
    enum class ViewMode { Never, WhileEditing, UnlessEditing, Always };

    TextField();
    explicit TextField(const Rect& frame);
    std::string className() const override { return "TextField"; }

    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }

    const std::string& text() const { return text_; }
    void setText(const std::string& t);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string p) {
        placeholder_ = std::move(p);
        setNeedsDisplay();
    }
    const Font& font() const { return font_; }
    void setFont(const Font& f) {
        font_ = f;
        setNeedsDisplay();
    }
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
    BorderStyle borderStyle() const { return border_; }
    void setBorderStyle(BorderStyle b) {
        border_ = b;
        setNeedsDisplay();
    }
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool s) {
        secure_ = s;
        setNeedsDisplay();
    }
    KeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(KeyboardType k) { keyboardType_ = k; }
    ReturnKeyType returnKeyType() const { return returnKey_; }
    void setReturnKeyType(ReturnKeyType r) { returnKey_ = r; }
    AutocapitalizationType autocapitalizationType() const { return autocap_; }
    void setAutocapitalizationType(AutocapitalizationType a) { autocap_ = a; }
    AutocorrectionType autocorrectionType() const { return autocorrect_; }
    void setAutocorrectionType(AutocorrectionType a) { autocorrect_ = a; }
    bool enablesReturnKeyAutomatically() const { return autoReturn_; }
    void setEnablesReturnKeyAutomatically(bool e) { autoReturn_ = e; }
    ViewMode clearButtonMode() const { return clearMode_; }
    void setClearButtonMode(ViewMode m) { clearMode_ = m; }
    bool clearsOnBeginEditing() const { return clearsOnBegin_; }
    void setClearsOnBeginEditing(bool c) { clearsOnBegin_ = c; }
    std::shared_ptr<View> leftView() const { return leftView_; }
    void setLeftView(std::shared_ptr<View> v);
    ViewMode leftViewMode() const { return leftMode_; }
    void setLeftViewMode(ViewMode m) {
        leftMode_ = m;
        setNeedsLayout();
    }
    std::shared_ptr<View> rightView() const { return rightView_; }
    void setRightView(std::shared_ptr<View> v);
    ViewMode rightViewMode() const { return rightMode_; }
    void setRightViewMode(ViewMode m) {
        rightMode_ = m;
        setNeedsLayout();
    }
    std::shared_ptr<const Image> background() const { return background_; }
    void setBackground(std::shared_ptr<const Image> i) {
        background_ = std::move(i);
        setNeedsDisplay();
    }
    bool adjustsFontSizeToFitWidth() const { return adjusts_; }
    void setAdjustsFontSizeToFitWidth(bool a) { adjusts_ = a; }
    double minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(double s) { minimumFontSize_ = s; }

    // In UTF-16 units; clamped to the text.
    TextRange selectedRange() const { return selection_; }
    void setSelectedRange(TextRange r);
    bool isEditing() const { return editing_; }
    // The text as shown: bullets for secure entry.
    std::string displayText() const;

    // --- the user's keys (the driver and the terminal call these)
    // Replaces the selection; false when the field is not editing or the delegate refused.
    bool insertText(const std::string& s);
    bool deleteBackward();
    // The return key: shouldReturn, then EditingDidEndOnExit; a field with
    // targets for that event ends editing.
    void returnKey();
    // The clear button.
    bool clear();

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void touchesEnded(const std::vector<Touch>& t) override;

    void layoutSubviews() override;
    void drawRect(const Rect& rect) override;
    Size sizeThatFits(Size size) const override;

private:
    bool applyEdit(TextRange range, const std::string& replacement);

    std::weak_ptr<TextFieldDelegate> delegate_;
    std::string text_, placeholder_;
    size_t textUnits_ = 0;  // text_'s length in UTF-16 units
    Font font_ = Font::systemFont(12);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    BorderStyle border_ = BorderStyle::None;
    bool secure_ = false;
    KeyboardType keyboardType_ = KeyboardType::Default;
    ReturnKeyType returnKey_ = ReturnKeyType::Default;
    AutocapitalizationType autocap_ = AutocapitalizationType::None;
    AutocorrectionType autocorrect_ = AutocorrectionType::Default;
    bool autoReturn_ = false;
    ViewMode clearMode_ = ViewMode::Never;
    bool clearsOnBegin_ = false;
    std::shared_ptr<View> leftView_, rightView_;
    ViewMode leftMode_ = ViewMode::Never, rightMode_ = ViewMode::Never;
    std::shared_ptr<const Image> background_;
    bool adjusts_ = false;
    double minimumFontSize_ = 0;
    TextRange selection_;
    bool editing_ = false;
};

}  // namespace platform
