/*
 * Edits one line of text, tracks its focus and draws it. Inserted text and backspaces both end in
 * applyEdit, which asks the delegate, changes the text and then announces the change, while
 * setText and clear write the text directly. Whatever replaces the text also updates its cached
 * UTF-16 length and the selection, because the in-place edit relies on that length.
 * becomeFirstResponder and resignFirstResponder switch editing_, which gates the keys and decides
 * which side views show.
 */
#include "platform/ui/text_field.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/text.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/window.h"

namespace platform {

TextField::TextField() = default;
TextField::TextField(const Rect& frame) : Control(frame) {}

void TextField::setText(const std::string& t) {
    text_ = sanitizeUtf8(t);
    textUnits_ = utf16Length(text_);
    selection_ = {textUnits_, 0};
    setNeedsDisplay();
}

void TextField::setSelectedRange(TextRange r) {
    size_t n = utf16Length(text_);
    // The location is clamped first so that n - r.location cannot wrap below zero. With 5 units,
    // {3, 10} becomes {3, 2} and {9, 1} becomes {5, 0}.
    r.location = std::min(r.location, n);
    r.length = std::min(r.length, n - r.location);
    selection_ = r;
}

std::string TextField::displayText() const {
    if (!secure_) return text_;
    std::string s;
    // One bullet (U+2022 in UTF-8) per UTF-16 unit, so a character outside the basic plane shows
    // as two.
    for (size_t i = 0, n = utf16Length(text_); i < n; ++i) s += "\xE2\x80\xA2";
    return s;
}

void TextField::setLeftView(std::shared_ptr<View> v) {
    if (leftView_) leftView_->removeFromSuperview();
    // Only stored here; layoutSubviews adds it as a subview and places it.
    leftView_ = std::move(v);
    setNeedsLayout();
}

void TextField::setRightView(std::shared_ptr<View> v) {
    if (rightView_) rightView_->removeFromSuperview();
    rightView_ = std::move(v);
    setNeedsLayout();
}

bool TextField::applyEdit(TextRange range, const std::string& replacement) {
    // Holds the field alive in case the delegate or an action target drops the last other
    // reference to it.
    auto self = shared_from_this();
    std::string clean = sanitizeUtf8(replacement);
    if (auto d = delegate(); d && !d->textFieldShouldChangeCharacters(*this, range, clean)) return false;
    // The selection collapses to a caret after the replacement before anyone is notified, so
    // handlers read the finished state.
    selection_ = {replaceUtf16RangeInPlace(text_, textUnits_, range, clean), 0};
    setNeedsDisplay();
    sendActionsForControlEvents(ControlEventEditingChanged);
    NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
    return true;
}

bool TextField::insertText(const std::string& s) {
    if (!editing_) return false;
    return applyEdit(selection_, s);
}

bool TextField::deleteBackward() {
    if (!editing_) return false;
    TextRange r = backspaceRange(text_, selection_);
    if (r.length == 0) return false;
    return applyEdit(r, "");
}

void TextField::returnKey() {
    if (!editing_) return;
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->textFieldShouldReturn(*this)) return;
    // Read before sending, since a handler may change the targets. editing_ is tested again
    // afterwards because a handler may already have ended editing.
    bool ends = hasActions(ControlEventEditingDidEndOnExit);
    sendActionsForControlEvents(ControlEventEditingDidEndOnExit);
    if (ends && editing_) resignFirstResponder();
}

bool TextField::clear() {
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return false;
    text_.clear();
    textUnits_ = 0;
    selection_ = {0, 0};
    setNeedsDisplay();
    // Outside editing the text is emptied without an event or notification.
    if (editing_) {
        sendActionsForControlEvents(ControlEventEditingChanged);
        NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
    }
    return true;
}

bool TextField::becomeFirstResponder() {
    if (editing_) return true;
    auto w = window();
    if (!w || !canBecomeFirstResponder()) return false;
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
    Keyboard::shared().beginSwitch();
    bool ok = w->makeFirstResponder(self);
    // Runs before the result is checked, so a refused switch still closes what beginSwitch opened.
    Keyboard::shared().endSwitch();
    if (!ok) return false;
    editing_ = true;
    // This clearing asks no textFieldShouldClear and sends no EditingChanged.
    if (clearsOnBegin_) {
        text_.clear();
        textUnits_ = 0;
    }
    selection_ = {textUnits_, 0};
    setNeedsDisplay();
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(ControlEventEditingDidBegin);
    NotificationCenter::defaultCenter().post(kTextFieldTextDidBeginEditingNotification, this);
    Keyboard::shared().show();
    return true;
}

bool TextField::resignFirstResponder() {
    if (!editing_) return View::resignFirstResponder();
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->textFieldShouldEndEditing(*this)) return false;
    // Dropped before the base call and the callbacks, so a nested resign takes the plain View path
    // and does not announce the end twice.
    editing_ = false;
    View::resignFirstResponder();
    setNeedsDisplay();
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(ControlEventEditingDidEnd);
    NotificationCenter::defaultCenter().post(kTextFieldTextDidEndEditingNotification, this);
    Keyboard::shared().hide();
    return true;
}

void TextField::touchesEnded(const std::vector<Touch>& t) {
    // Measured before the base class handles the touch, so the test uses the field's position as
    // it was when the touch ended.
    bool inside = pointInside(t.front().locationInView(this));
    Control::touchesEnded(t);
    if (inside) becomeFirstResponder();
}

void TextField::layoutSubviews() {
    auto shows = [&](ViewMode m) {
        return m == ViewMode::Always || (m == ViewMode::WhileEditing && editing_) ||
               (m == ViewMode::UnlessEditing && !editing_);
    };
    Size b = bounds().size;
    if (leftView_) {
        if (leftView_->superview().get() != this) addSubview(leftView_);
        Size s = leftView_->frame().size;
        // Centred vertically and rounded down to a whole coordinate: a view 20 high in a field 31
        // high sits at y 5.
        leftView_->setFrame({0, std::floor((b.height - s.height) / 2), s.width, s.height});
        leftView_->setHidden(!shows(leftMode_));
    }
    if (rightView_) {
        if (rightView_->superview().get() != this) addSubview(rightView_);
        Size s = rightView_->frame().size;
        rightView_->setFrame({b.width - s.width, std::floor((b.height - s.height) / 2), s.width, s.height});
        rightView_->setHidden(!shows(rightMode_));
    }
}

void TextField::drawRect(const Rect&) {
    auto* ctx = currentGraphicsContext();
    if (!ctx) return;
    if (background_) ctx->drawImage(background_, bounds());
    if (border_ != BorderStyle::None) {
        ctx->setStrokeColor(Color::gray());
        ctx->strokeRect(bounds());
    }
    bool empty = text_.empty();
    // The conditional yields a temporary string, and binding it to a const reference keeps it
    // alive to the end of the function.
    const std::string& shown = empty ? placeholder_ : displayText();
    if (shown.empty()) return;
    double w = lineWidth(shown, font_);
    double h = font_.lineHeight();
    Rect b = bounds().insetBy(border_ == BorderStyle::None ? 0 : 4, 0);
    double x = b.origin.x;
    // In a width of 100, text 40 wide moves right by 30 when centred and by 60 when right-aligned.
    if (alignment_ == TextAlignment::Center) x += (b.size.width - w) / 2;
    if (alignment_ == TextAlignment::Right) x += b.size.width - w;
    ctx->setFillColor(empty ? Color::lightGray() : textColor_);
    ctx->drawText(shown, {x, std::floor((bounds().size.height - h) / 2), w, h}, font_);
}

Size TextField::sizeThatFits(Size) const {
    Size s = sizeWithFont(text_.empty() ? placeholder_ : displayText(), font_);
    // At least one line high, even when both text and placeholder are empty.
    return {s.width, std::max(s.height, font_.lineHeight())};
}

}  // namespace platform
