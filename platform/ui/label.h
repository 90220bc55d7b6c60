#pragma once
// A label draws its text with the one text metric (see font.h). Labels take
// no touches unless interaction is switched on.

#include <string>

#include "platform/ui/font.h"
#include "platform/ui/view.h"

namespace platform {

class Label : public View {
public:
    Label();
    explicit Label(const Rect& frame);
    std::string className() const override { return "Label"; }

    const std::string& text() const { return text_; }
    virtual void setText(const std::string& t);
    const Font& font() const { return font_; }
    void setFont(const Font& f);
    Color textColor() const { return textColor_; }
    void setTextColor(Color c) {
        textColor_ = c;
        setNeedsDisplay();
    }
    std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> c) { highlightedTextColor_ = c; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) {
        alignment_ = a;
        setNeedsDisplay();
    }
    LineBreakMode lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(LineBreakMode m) {
        lineBreak_ = m;
        setNeedsDisplay();
    }
    // 0: as many lines as fit.
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int n) {
        lines_ = n;
        setNeedsDisplay();
    }
    std::optional<Color> shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<Color> c) {
        shadowColor_ = c;
        setNeedsDisplay();
    }
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s) {
        shadowOffset_ = s;
        setNeedsDisplay();
    }
    bool adjustsFontSizeToFitWidth() const { return adjusts_; }
    void setAdjustsFontSizeToFitWidth(bool a) { adjusts_ = a; }
    double minimumFontSize() const { return minimumFontSize_; }
    void setMinimumFontSize(double s) { minimumFontSize_ = s; }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) {
        highlighted_ = h;
        setNeedsDisplay();
    }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) {
        enabled_ = e;
        setNeedsDisplay();
    }

    // The font the text is drawn in: the font, or smaller when it shrinks to fit.
    Font fittedFont() const;
    // The lines as drawn into the current bounds.
    std::vector<std::string> visibleLines() const;
    // Where the text goes: the bounds, with the text block vertically centred.
    virtual Rect textRectForBounds(const Rect& bounds, int numberOfLines) const;
    virtual void drawTextInRect(const Rect& rect);
    void drawRect(const Rect& rect) override;
    Size sizeThatFits(Size size) const override;

private:
    std::string text_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    std::optional<Color> highlightedTextColor_;
    TextAlignment alignment_ = TextAlignment::Left;
    LineBreakMode lineBreak_ = LineBreakMode::TruncateTail;
    int lines_ = 1;
    std::optional<Color> shadowColor_;
    Size shadowOffset_{0, -1};
    bool adjusts_ = false;
    double minimumFontSize_ = 0;
    bool highlighted_ = false, enabled_ = true;
};

}  // namespace platform
