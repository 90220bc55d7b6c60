/*
 * Picks a button's title, colours and images for its current control state, lays the image and
 * title out side by side, and draws a box when a picture it needs is absent. Setters store values
 * by state and call stateChanged, which pushes the current ones into the label and image view if
 * these exist already. layoutSubviews creates them when needed, pushes the values again and sets
 * the frames. placeholder works out the box from the present state without storing it; drawRect
 * records what it drew in drawn_, and layoutSubviews asks for a new display when the two differ.
 */
#include "platform/ui/button.h"

#include <algorithm>
#include <cmath>

namespace platform {

std::shared_ptr<Button> Button::create(Type type, const Rect& frame) {
    auto b = std::make_shared<Button>(frame);
    b->type_ = type;
    if (type == Type::RoundedRect) b->setTitleColor(Color::rgba(0.2, 0.3, 0.5));
    if (type == Type::DetailDisclosure || type == Type::InfoLight || type == Type::InfoDark ||
        type == Type::ContactAdd) {
        // The size passed in is dropped for these kinds: a frame of 100 by 40 keeps its origin but
        // becomes 22 by 22.
        b->setFrame({frame.origin, {22, 22}});
        // The phone draws these from pictures of its own, which we do not
        // have: they show, and are read, by the name of what they do.
        b->setAccessibilityLabel(type == Type::DetailDisclosure ? "详情" : type == Type::ContactAdd ? "添加" : "信息");
        b->pictureMissing_ = true;
    }
    return b;
}

Button::Button() = default;
Button::Button(const Rect& frame) : Control(frame) {}

// Tries the exact state, then selected if that bit is set, then normal. Highlighted and disabled
// together, without an entry of their own, therefore go straight to normal; the separate
// highlighted and disabled entries are not tried.
template <class V>
std::optional<V> Button::lookup(const std::map<unsigned, V>& m, unsigned state) {
    auto it = m.find(state);
    if (it != m.end()) return it->second;
    // Highlighted-and-selected falls back to selected, then to normal.
    if (state & ControlStateSelected) {
        it = m.find(ControlStateSelected);
        if (it != m.end()) return it->second;
    }
    it = m.find(ControlStateNormal);
    if (it != m.end()) return it->second;
    return std::nullopt;
}

void Button::setTitle(const std::string& title, unsigned state) {
    titles_[state] = title;
    stateChanged();
}
void Button::setTitleColor(Color c, unsigned state) {
    titleColors_[state] = c;
    stateChanged();
}
void Button::setTitleShadowColor(Color c, unsigned state) {
    shadowColors_[state] = c;
    stateChanged();
}
void Button::setImage(std::shared_ptr<const Image> img, unsigned state) {
    // The flag is not cleared by a later image that does exist. That does no harm while an image
    // is current, because placeholder returns before reading the flag.
    if (!img) pictureMissing_ = true;
    images_[state] = std::move(img);
    stateChanged();
}
void Button::setBackgroundImage(std::shared_ptr<const Image> img, unsigned state) {
    if (!img) pictureMissing_ = true;
    backgrounds_[state] = std::move(img);
    stateChanged();
}

std::optional<std::string> Button::titleForState(unsigned state) const { return lookup(titles_, state); }
std::optional<Color> Button::titleColorForState(unsigned state) const { return lookup(titleColors_, state); }
std::shared_ptr<const Image> Button::imageForState(unsigned state) const {
    // A null image stored for a state still counts as found, so it gives null here and does not
    // fall back to the normal state's image.
    return lookup(images_, state).value_or(nullptr);
}
std::shared_ptr<const Image> Button::backgroundImageForState(unsigned state) const {
    return lookup(backgrounds_, state).value_or(nullptr);
}

std::string Button::currentTitle() const { return titleForState(state()).value_or(""); }
std::shared_ptr<const Image> Button::currentImage() const { return imageForState(state()); }
std::shared_ptr<const Image> Button::currentBackgroundImage() const { return backgroundImageForState(state()); }

void Button::ensureSubviews() {
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<Label>();
        titleLabel_->setFont(Font::boldSystemFont(15));
        titleLabel_->setTextColor(Color::white());
        titleLabel_->setTextAlignment(TextAlignment::Center);
        titleLabel_->setLineBreakMode(LineBreakMode::TruncateMiddle);
        addSubview(titleLabel_);
    }
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        // Index 0 puts the image view beneath the title, although the label was added first.
        insertSubview(imageView_, 0);
    }
}

std::shared_ptr<Label> Button::titleLabel() {
    ensureSubviews();
    return titleLabel_;
}

std::shared_ptr<ImageView> Button::imageView() {
    ensureSubviews();
    return imageView_;
}

// Runs on each setter and on changes of the control's state, possibly before the subviews exist,
// hence the null checks; it does not create them. A colour with no entry for the state or its
// fallbacks leaves the label's present colour alone.
void Button::stateChanged() {
    Control::stateChanged();
    if (titleLabel_) {
        titleLabel_->setText(currentTitle());
        if (auto c = titleColorForState(state())) titleLabel_->setTextColor(*c);
        if (auto c = lookup(shadowColors_, state())) titleLabel_->setShadowColor(*c);
    }
    if (imageView_) imageView_->setImage(currentImage());
}

void Button::layoutSubviews() {
    ensureSubviews();
    titleLabel_->setText(currentTitle());
    if (auto c = titleColorForState(state())) titleLabel_->setTextColor(*c);
    imageView_->setImage(currentImage());
    Rect content = contentInsets_.inset(bounds());
    Size imgSize = imageView_->image() ? imageView_->image()->size() : Size{0, 0};
    Size titleSize = sizeWithFont(titleLabel_->text(), titleLabel_->font());
    // The image keeps its full width and the title gets what is left. With 100 points of content,
    // a 20 point image and a 90 point title, the title is cut to 80 and x is 0. An image of 120
    // leaves no room for the title and starts at -10, spilling over evenly on both sides.
    double titleRoom = std::max(0.0, content.size.width - imgSize.width);
    titleSize.width = std::min(titleSize.width, titleRoom);
    double total = imgSize.width + titleSize.width;
    double x = content.origin.x + std::floor((content.size.width - total) / 2);
    Rect imgRect{x, content.origin.y + std::floor((content.size.height - imgSize.height) / 2), imgSize.width,
                 imgSize.height};
    Rect titleRect{x + imgSize.width, content.origin.y + std::floor((content.size.height - titleSize.height) / 2),
                   titleSize.width, titleSize.height};
    imageView_->setFrame(imageInsets_.inset(imgRect));
    titleLabel_->setFrame(titleInsets_.inset(titleRect));
    imageView_->setHidden(!imageView_->image());
    titleLabel_->setHidden(titleLabel_->text().empty());
    // What decides the placeholder (subviews, images, the title) changes
    // without a display of its own.
    if (!(placeholder() == drawn_)) setNeedsDisplay();
}

std::optional<Color> Button::backdrop() const {
    // The nearest ancestor that paints itself; the snapshot's white when none does.
    for (auto v = superview(); v; v = v->superview()) {
        if (auto image = std::dynamic_pointer_cast<ImageView>(v); image && image->currentImage()) return std::nullopt;
        // Ancestors under half opaque are passed over as if clear. A black one with alpha 0.6
        // counts as grey 0.4, being laid over white.
        if (v->backgroundColor() && v->backgroundColor()->a >= 0.5)
            return compositeOver(*v->backgroundColor(), Color::white());
    }
    return Color::white();
}

// Each early return hands back p with shown still false, so a current image, a background colour
// or a border rules the box out whatever pictureMissing_ says.
Button::Placeholder Button::placeholder() const {
    Placeholder p;
    if (currentImage() || currentBackgroundImage()) return p;
    if (backgroundColor() && backgroundColor()->a > 0.05) return p;
    if (layer().borderWidth > 0) return p;
    bool missing = pictureMissing_;
    std::optional<Color> shownText;  // the colour of text a subview of ours already shows
    const std::string title = currentTitle();
    if (!title.empty()) {
        // Without a label yet, white is assumed, the colour ensureSubviews would give it. White on
        // a white page has a contrast of 1, under the 3 required, and so marks the picture as
        // missing.
        shownText = titleLabel_ ? titleLabel_->textColor() : Color::white();
        // A title that does not stand out from what lies under the button (the
        // default white one on a light page) was made to stand on a picture.
        if (const std::optional<Color> under = backdrop())
            if (contrastRatio(compositeOver(*shownText, *under), *under) < 3) missing = true;
    }
    for (const auto& v : subviews()) {
        if (v == titleLabel_ || v == imageView_ || v->isHidden() || v->alpha() < 0.01) continue;
        if (auto image = std::dynamic_pointer_cast<ImageView>(v)) {
            if (image->currentImage()) return p;  // a picture of its own is shown
            missing = true;
        } else if (auto label = std::dynamic_pointer_cast<Label>(v)) {
            // The title's colour wins; failing that, the first visible label with text decides
            // between the light and the dark box.
            if (!label->text().empty() && !shownText) shownText = label->textColor();
        } else if (v->backgroundColor() && v->backgroundColor()->a > 0.05) {
            return p;  // something of its own covers it
        }
    }
    if (!missing) return p;
    p.shown = true;
    // A light box under dark text, a dark one under light text.
    const bool lightText = shownText && relativeLuminance(*shownText) > 0.35;
    p.fill = lightText ? Color::white(0.32) : Color::white(0.94);
    p.outline = lightText ? Color::white(0.62) : Color::white(0.55);
    // With no text showing, the button writes its accessibility label itself, in dark grey on the
    // light box.
    if (!shownText) {
        p.text = accessibilityLabel();
        p.textColor = Color::white(0.2);
    }
    return p;
}

void Button::drawRect(const Rect&) {
    auto* ctx = currentGraphicsContext();
    if (!ctx) return;
    if (auto bg = currentBackgroundImage()) ctx->drawImage(bg, bounds());
    // Stored just before drawing so that layoutSubviews compares against what is on display.
    // Without a context the function has already returned and drawn_ keeps its old value.
    drawn_ = placeholder();
    if (!drawn_.shown) return;
    drawMissingPictureBox(*ctx, bounds(), drawn_.text, drawn_.fill, drawn_.outline, drawn_.textColor);
}

void drawMissingPictureBox(GraphicsContext& ctx, const Rect& b, const std::string& text, const Color& fill,
                           const Color& outline, const Color& textColor) {
    ctx.setFillColor(fill);
    ctx.fillRect(b);
    ctx.setStrokeColor(outline);
    ctx.strokeRect(b);
    if (text.empty()) return;
    // The label on one line, as large as 13 points allows, shortened at its end when it still does not fit.
    const double room = std::max(0.0, b.size.width - 4);
    // Tries 13, 12 and so on down to 8 points, stopping at the first size that fits; at 8 the text
    // is truncated instead. The room leaves 2 points free at either side.
    Font font = Font::systemFont(13);
    while (font.pointSize > 8 && lineWidth(text, font) > room) font.pointSize -= 1;
    const auto lines = layoutLines(text, font, room, 1, LineBreakMode::TruncateTail);
    if (lines.empty()) return;
    const double w = std::min(lineWidth(lines[0], font), room), h = font.lineHeight();
    ctx.setFillColor(textColor);
    ctx.drawText(lines[0],
                 {b.origin.x + (b.size.width - w) / 2, b.origin.y + std::floor((b.size.height - h) / 2), w, h}, font);
}

// The proposed size is ignored. A 20 by 20 image, a 40 by 18 title and content insets of 5 on all
// sides give 70 by 30; a background image of 80 by 25 then raises that to 80 by 30. The fallback
// font must match the one in ensureSubviews, or the answer would change once the label is created.
Size Button::sizeThatFits(Size) const {
    Size imgSize = currentImage() ? currentImage()->size() : Size{0, 0};
    Font f = titleLabel_ ? titleLabel_->font() : Font::boldSystemFont(15);
    Size t = sizeWithFont(currentTitle(), f);
    Size s{imgSize.width + t.width + contentInsets_.left + contentInsets_.right,
           std::max(imgSize.height, t.height) + contentInsets_.top + contentInsets_.bottom};
    if (auto bg = currentBackgroundImage()) {
        s.width = std::max(s.width, bg->size().width);
        s.height = std::max(s.height, bg->size().height);
    }
    return s;
}

}  // namespace platform
