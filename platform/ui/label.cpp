/*
 * Lays out and draws text from the label's settings and bounds at each call, with no cached
 * layout. Drawing settles the font first, breaks the text into lines with that font, then places
 * each line by its alignment. Preferred sizes are measured with the unshrunk font, so they do not
 * depend on the present bounds.
 */
#include "platform/ui/label.h"

#include <algorithm>
#include <cmath>

namespace platform {

Label::Label() { setUserInteractionEnabled(false); }
Label::Label(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(const std::string& t) {
    if (t == text_) return;
    text_ = t;
    setNeedsDisplay();
}

void Label::setFont(const Font& f) {
    font_ = f;
    setNeedsDisplay();
}

Font Label::fittedFont() const {
    // A one-line label that shrinks to fit steps its size down, half a point
    // at a time, no further than the minimum.
    if (!adjusts_ || lines_ != 1 || bounds().size.width <= 0) return font_;
    Font f = font_;
    // Without a minimum the floor is half the size, so 17 points can shrink to 8.5.
    double floor = minimumFontSize_ > 0 ? minimumFontSize_ : f.pointSize / 2;
    while (f.pointSize - 0.5 >= floor && lineWidth(text_, f) > bounds().size.width) f.pointSize -= 0.5;
    return f;
}

std::vector<std::string> Label::visibleLines() const {
    const Rect& b = bounds();
    const Font font = fittedFont();
    // The tiny addition keeps a height of exact whole lines from losing one to rounding. One line
    // is allowed however low the bounds are.
    int maxByHeight = std::max(1, static_cast<int>(std::floor(b.size.height / font.lineHeight() + 1e-9)));
    int limit = lines_ == 0 ? maxByHeight : std::min(lines_, maxByHeight);
    return layoutLines(text_, font, lines_ == 1 && lineBreak_ == LineBreakMode::Clip ? 0 : b.size.width, limit,
                       lineBreak_);
}

Rect Label::textRectForBounds(const Rect& b, int numberOfLines) const {
    Size constraint{b.size.width, numberOfLines > 0 ? numberOfLines * font_.lineHeight() : b.size.height};
    Size s = sizeWithFont(text_, font_, constraint, lineBreak_);
    // Capping the height keeps the centring offset from going negative: text 20 high in bounds of
    // 44 starts 12 down.
    s.height = std::min(s.height, b.size.height);
    return {b.origin.x, b.origin.y + std::floor((b.size.height - s.height) / 2), b.size.width, s.height};
}

void Label::drawTextInRect(const Rect& rect) {
    auto* ctx = currentGraphicsContext();
    if (!ctx) return;
    const Font font = fittedFont();
    auto lines = visibleLines();
    double y =
        rect.origin.y + std::floor((rect.size.height - font.lineHeight() * static_cast<double>(lines.size())) / 2);
    Color c = highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
    for (auto& line : lines) {
        double w = lineWidth(line, font);
        double x = rect.origin.x;
        if (alignment_ == TextAlignment::Center) x += (rect.size.width - w) / 2;
        if (alignment_ == TextAlignment::Right) x += rect.size.width - w;
        // The shadow is drawn first so the text covers it, and the text colour is set again for
        // each line because the shadow changes the fill.
        if (shadowColor_) {
            ctx->setFillColor(*shadowColor_);
            ctx->drawText(line, {x + shadowOffset_.width, y + shadowOffset_.height, w, font.lineHeight()}, font);
        }
        ctx->setFillColor(c);
        ctx->drawText(line, {x, y, w, font.lineHeight()}, font);
        y += font.lineHeight();
    }
}

void Label::drawRect(const Rect&) { drawTextInRect(bounds()); }

Size Label::sizeThatFits(Size size) const {
    Size constraint{lines_ == 1 ? 0 : size.width, lines_ > 0 ? lines_ * font_.lineHeight() : 0};
    return sizeWithFont(text_, font_, constraint, lines_ == 1 ? LineBreakMode::Clip : lineBreak_);
}

}  // namespace platform
