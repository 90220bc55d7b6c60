/*
 * Keeps a text, its UTF-16 length, its selection and the scroll view's content size in step.
 * Setting the text or font, or resizing the view, measures again; the user's keys go through
 * applyEdit, which asks the delegate, changes the text, measures, and only then reports. Keys work
 * only while editing_ is set, which becomeFirstResponder and resignFirstResponder switch, each
 * with the delegate's consent.
 */
#include "platform/ui/text_view.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/text.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/window.h"

namespace platform {

TextView::TextView() { updateContentSize(); }
TextView::TextView(const Rect& frame) : ScrollView(frame) { updateContentSize(); }

std::shared_ptr<TextViewDelegate> TextView::delegate() const {
    // The base class holds the one delegate. A delegate that is not a TextViewDelegate comes back
    // as null here; the cast must be dynamic because ScrollViewDelegate is a virtual base.
    return std::dynamic_pointer_cast<TextViewDelegate>(ScrollView::delegate());
}

void TextView::setDelegate(const std::weak_ptr<TextViewDelegate>& d) {
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
}

Size TextView::measuredContentSize() const {
    const double width = bounds().size.width;
    // A view narrower than 17 points still wraps at 1 point, never at zero or less.
    double inner = std::max(1.0, width - 2 * kPadding);
    double h = sizeWithFont(text_, font_, {inner, 0}, LineBreakMode::WordWrap).height;
    // Empty text keeps one line: with a line height of 15 the content is 15 + 16 = 31 high.
    h = std::max(h, font_.lineHeight());
    return {width, h + 2 * kPadding};
}

void TextView::updateContentSize() { setContentSize(measuredContentSize()); }

void TextView::boundsSizeChanged(Size) { updateContentSize(); }

void TextView::setText(const std::string& t) {
    // Cleaned before it is counted, so textUnits_ fits the stored text. Unlike applyEdit, this
    // tells neither the delegate nor the observers.
    text_ = sanitizeUtf8(t);
    textUnits_ = utf16Length(text_);
    selection_ = {textUnits_, 0};
    updateContentSize();
    setNeedsDisplay();
}

void TextView::setFont(const Font& f) {
    font_ = f;
    updateContentSize();
    setNeedsDisplay();
}

void TextView::setEditable(bool e) {
    editable_ = e;
    // The key methods check editing_ alone, so a view that turns read-only has to leave editing
    // too.
    if (!e && editing_) resignFirstResponder();
}

void TextView::setSelectedRange(TextRange r) {
    size_t n = utf16Length(text_);
    // The location is clamped first, so n - location cannot wrap below zero. With 5 units, {3, 9}
    // becomes {3, 2} and {8, 1} becomes {5, 0}.
    r.location = std::min(r.location, n);
    r.length = std::min(r.length, n - r.location);
    if (r == selection_) return;
    selection_ = r;
    if (auto d = delegate(); d && editing_) d->textViewDidChangeSelection(*this);
}

void TextView::scrollRangeToVisible(TextRange r) {
    // Where the range's end falls, by measuring the text before it.
    std::string before = utf16Prefix(text_, r.location + r.length);
    double inner = std::max(1.0, bounds().size.width - 2 * kPadding);
    double y = std::max(sizeWithFont(before, font_, {inner, 0}).height, font_.lineHeight()) + kPadding;
    // y is the bottom of the line where the range ends. With 15-point lines and an end on the
    // third, y is 53 and the rectangle spans 38 to 61, taking in the bottom padding.
    scrollRectToVisible({0, y - font_.lineHeight(), 1, font_.lineHeight() + kPadding}, false);
}

bool TextView::applyEdit(TextRange range, const std::string& replacement) {
    // Holds the view through the callbacks below, which may drop its last other owner.
    auto self = shared_from_this();
    std::string clean = sanitizeUtf8(replacement);
    if (auto d = delegate(); d && !d->textViewShouldChangeTextInRange(*this, range, clean)) return false;
    selection_ = {replaceUtf16RangeInPlace(text_, textUnits_, range, clean), 0};
    updateContentSize();
    setNeedsDisplay();
    // Fetched again, as the delegate may have changed since it was asked.
    if (auto d = delegate()) {
        d->textViewDidChangeSelection(*this);
        d->textViewDidChange(*this);
    }
    NotificationCenter::defaultCenter().post(kTextViewTextDidChangeNotification, this);
    return true;
}

bool TextView::insertText(const std::string& s) {
    if (!editing_) return false;
    return applyEdit(selection_, s);
}

bool TextView::deleteBackward() {
    if (!editing_) return false;
    TextRange r = backspaceRange(text_, selection_);
    // Nothing to delete: the delegate is not asked.
    if (r.length == 0) return false;
    return applyEdit(r, "");
}

bool TextView::becomeFirstResponder() {
    if (editing_) return true;
    auto w = window();
    if (!w || !editable_) return false;
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->textViewShouldBeginEditing(*this)) return false;
    Keyboard::shared().beginSwitch();
    bool ok = w->makeFirstResponder(self);
    // Closed before the result is looked at, so a refusal does not leave the switch open. A text
    // view that resigns during makeFirstResponder calls hide() inside this bracket.
    Keyboard::shared().endSwitch();
    if (!ok) return false;
    editing_ = true;
    selection_ = {textUnits_, 0};
    if (auto d = delegate()) d->textViewDidBeginEditing(*this);
    NotificationCenter::defaultCenter().post(kTextViewTextDidBeginEditingNotification, this);
    Keyboard::shared().show();
    return true;
}

bool TextView::resignFirstResponder() {
    if (!editing_) return View::resignFirstResponder();
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->textViewShouldEndEditing(*this)) return false;
    // Cleared before the base class and the delegate run, so a nested call takes the branch above
    // and the end is reported once.
    editing_ = false;
    View::resignFirstResponder();
    if (auto d = delegate()) d->textViewDidEndEditing(*this);
    NotificationCenter::defaultCenter().post(kTextViewTextDidEndEditingNotification, this);
    Keyboard::shared().hide();
    return true;
}

void TextView::touchesEnded(const std::vector<Touch>& t) {
    // The list must hold at least one touch; a finger lifted outside the view does not start
    // editing.
    if (editable_ && pointInside(t.front().locationInView(this))) becomeFirstResponder();
}

void TextView::drawRect(const Rect&) {
    auto* ctx = currentGraphicsContext();
    if (!ctx) return;
    // Same width and wrap mode as measuredContentSize, so the lines drawn fill the height
    // measured.
    double inner = std::max(1.0, bounds().size.width - 2 * kPadding);
    double y = kPadding;
    ctx->setFillColor(textColor_);
    for (auto& line : layoutLines(text_, font_, inner, 0, LineBreakMode::WordWrap)) {
        double w = lineWidth(line, font_);
        double x = kPadding;
        if (alignment_ == TextAlignment::Center) x += (inner - w) / 2;
        if (alignment_ == TextAlignment::Right) x += inner - w;
        ctx->drawText(line, {x, y, w, font_.lineHeight()}, font_);
        y += font_.lineHeight();
    }
}

}  // namespace platform
