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

ImageView::~ImageView() {
    if (animationTimer_) animationTimer_->invalidate();
}

std::shared_ptr<const Image> ImageView::currentImage() const {
    if (animationTimer_ && frame_ < animationImages_.size()) return animationImages_[frame_];
    return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

void ImageView::setAnimationImages(std::vector<std::shared_ptr<const Image>> images) {
    stopAnimating();
    animationImages_ = std::move(images);
}

double ImageView::frameSeconds(size_t i) const {
    bool own = frameDurations_.size() == animationImages_.size();
    for (double d : frameDurations_) own = own && d > 0;
    if (own) return frameDurations_[i];
    if (animationDuration_ > 0) return animationDuration_ / (double)animationImages_.size();
    return 1.0 / 30;
}

void ImageView::startAnimating() {
    if (animationTimer_ || animationImages_.empty()) return;
    frame_ = 0;
    round_ = 0;
    scheduleFrame();
    setNeedsDisplay();
}

void ImageView::scheduleFrame() {
    std::weak_ptr<View> weak = shared_from_this();
    animationTimer_ = Timer::scheduled(fromSeconds(frameSeconds(frame_)), false, [weak](Timer&) {
        auto self = weak.lock();
        if (!self) return;
        auto& view = static_cast<ImageView&>(*self);
        if (++view.frame_ >= view.animationImages_.size()) {
            view.frame_ = 0;
            if (view.repeatCount_ > 0 && ++view.round_ >= view.repeatCount_) {
                view.stopAnimating();
                return;
            }
        }
        view.scheduleFrame();
        view.setNeedsDisplay();
    });
}

void ImageView::stopAnimating() {
    if (!animationTimer_) return;
    animationTimer_->invalidate();
    animationTimer_.reset();
    frame_ = 0;
    setNeedsDisplay();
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
