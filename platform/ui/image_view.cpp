#include "platform/ui/image_view.h"

namespace platform {

ImageView::ImageView() { setUserInteractionEnabled(false); }
ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }
ImageView::ImageView(std::shared_ptr<const Image> image) : image_(std::move(image)) {
    setUserInteractionEnabled(false);
    if (image_) setFrame({{0, 0}, image_->size()});
}

void ImageView::setImage(std::shared_ptr<const Image> image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

std::shared_ptr<const Image> ImageView::currentImage() const {
    return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

void ImageView::drawRect(const Rect&) {
    auto img = currentImage();
    auto* ctx = currentGraphicsContext();
    if (!img || !ctx) return;
    ctx->drawImage(img, bounds());
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{0, 0}; }

namespace {
Size spinnerSize(ActivityIndicatorView::Style s) {
    return s == ActivityIndicatorView::Style::WhiteLarge ? Size{37, 37} : Size{20, 20};
}
}  // namespace

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : View(Rect{{0, 0}, spinnerSize(style)}),
      style_(style),
      color_(style == Style::Gray ? Color::gray() : Color::white()) {
    setUserInteractionEnabled(false);
    setHidden(true);
}

void ActivityIndicatorView::setStyle(Style s) {
    style_ = s;
    color_ = s == Style::Gray ? Color::gray() : Color::white();
}

void ActivityIndicatorView::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
    hidesWhenStopped_ = h;
    if (!animating_) setHidden(h);
}

}  // namespace platform
