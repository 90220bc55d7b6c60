/*
 * Draws still images, image sequences and a spinner as views. The image view picks its current
 * image anew at every draw: from the animation list while a timer exists, otherwise from its still
 * images. That timer is both clock and running flag, and each firing advances the frame and
 * schedules the next timer. The spinner paints its spokes into a bitmap on first draw and keeps it
 * until the colour or size changes.
 */
#include "platform/ui/image_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "platform/ui/graphics_context.h"

namespace platform {

ImageView::ImageView() { setUserInteractionEnabled(false); }
ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }
ImageView::ImageView(std::shared_ptr<const Image> image) : image_(std::move(image)) {
    setUserInteractionEnabled(false);
    // A null image leaves the frame as the base view made it.
    if (image_) setFrame({{0, 0}, image_->size()});
}

void ImageView::setImage(std::shared_ptr<const Image> image) {
    image_ = std::move(image);
    setNeedsDisplay();
}

ImageView::~ImageView() {
    // The timer's callback holds the view only weakly, so a running animation does not stop the
    // view from being destroyed; the pending timer is cancelled here.
    if (animationTimer_) animationTimer_->invalidate();
}

std::shared_ptr<const Image> ImageView::currentImage() const {
    if (animationTimer_ && frame_ < animationImages_.size()) return animationImages_[frame_];
    return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

void ImageView::setAnimationImages(std::vector<std::shared_ptr<const Image>> images) {
    // Stops first, because frame_ is an index into the list about to be replaced.
    stopAnimating();
    animationImages_ = std::move(images);
}

double ImageView::frameSeconds(size_t i) const {
    // Per-image times count only if there is one for every image and all are positive. With three
    // images, {0.1, 0, 0.1} is passed over as a whole, and a total duration of 1.5 then gives each
    // image 0.5 seconds.
    bool own = frameDurations_.size() == animationImages_.size();
    for (double d : frameDurations_) own = own && d > 0;
    if (own) return frameDurations_[i];
    if (animationDuration_ > 0) return animationDuration_ / (double)animationImages_.size();
    return 1.0 / 30;
}

void ImageView::startAnimating() {
    // Starting again while running changes nothing, so the sequence does not jump back to its
    // first image.
    if (animationTimer_ || animationImages_.empty()) return;
    frame_ = 0;
    round_ = 0;
    scheduleFrame();
    setNeedsDisplay();
}

void ImageView::scheduleFrame() {
    // The view must already be owned by a shared_ptr here, so an animation cannot be started on a
    // view held by value.
    std::weak_ptr<View> weak = shared_from_this();
    animationTimer_ = Timer::scheduled(fromSeconds(frameSeconds(frame_)), false, [weak](Timer&) {
        auto self = weak.lock();
        if (!self) return;
        auto& view = static_cast<ImageView&>(*self);
        if (++view.frame_ >= view.animationImages_.size()) {
            view.frame_ = 0;
            // Rounds are counted only when a limit is set. Three images with a count of 2 show
            // frames 0, 1, 2, 0, 1, 2; the second wrap brings round_ to 2 and stops, and the still
            // image returns.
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
    // Choosing a style replaces a colour set earlier through setColor.
    color_ = s == Style::Gray ? Color::gray() : Color::white();
    setNeedsDisplay();
}

namespace {

// Twelve round-ended spokes, `diameter` points across at two pixels a point:
// the head at twelve o'clock opaque, and a trail behind it (counter-clockwise)
// fading, as a spinner turning clockwise looks.
std::shared_ptr<const Image> spokesImage(double diameter, Color color) {
    constexpr double kScale = 2;
    constexpr int kSpokes = 12;
    // A diameter of 20 gives 40 pixels a side, a radius of 20, and spokes running from 9 to 18.4
    // pixels from the middle with a half-width of 1.8.
    const int n = std::max(2, static_cast<int>(std::ceil(diameter * kScale)));
    const double middle = n / 2.0, radius = n / 2.0;
    const double inner = radius * 0.45, outer = radius * 0.92, half = std::max(1.0, radius * 0.09);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(n) * n * 4, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double px = x + 0.5 - middle, py = y + 0.5 - middle;
            double alpha = 0;
            for (int i = 0; i < kSpokes; ++i) {
                const double angle = 2 * std::numbers::pi * i / kSpokes;
                // Angle 0 points up because y grows downwards, and rising i goes clockwise: spoke
                // 3 points right.
                const double dx = std::sin(angle), dy = -std::cos(angle);
                // Distance from the spoke's centre line, a segment from inner to outer.
                const double along = std::clamp(px * dx + py * dy, inner, outer);
                const double distance = std::hypot(px - along * dx, py - along * dy);
                // Softens the edge over one pixel: with a half-width of 1.8, coverage is full up
                // to a distance of 1.3 and gone at 2.3.
                const double coverage = std::clamp(half + 0.5 - distance, 0.0, 1.0);
                const int behind = (kSpokes - i) % kSpokes;  // spokes from the head, counter-clockwise
                // Spoke 0 is the head at 1, spoke 11 is one behind at about 0.93, and spoke 1 is
                // eleven behind at 0.25. Taking the maximum keeps overlapping edges from adding
                // up.
                alpha = std::max(alpha, coverage * (1 - 0.75 * behind / (kSpokes - 1)));
            }
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * n + x) * 4];
            p[0] = static_cast<std::uint8_t>(std::lround(std::clamp(color.r, 0.0, 1.0) * 255));
            p[1] = static_cast<std::uint8_t>(std::lround(std::clamp(color.g, 0.0, 1.0) * 255));
            p[2] = static_cast<std::uint8_t>(std::lround(std::clamp(color.b, 0.0, 1.0) * 255));
            p[3] = static_cast<std::uint8_t>(std::lround(alpha * std::clamp(color.a, 0.0, 1.0) * 255));
        }
    return Image::fromPixels(n, n, std::move(rgba), kScale);
}

}  // namespace

void ActivityIndicatorView::drawRect(const Rect&) {
    auto* ctx = currentGraphicsContext();
    if (!ctx) return;
    const Rect b = bounds();
    const double size = std::min({spinnerSize(style_).width, b.size.width, b.size.height});
    // The negated test also turns away a NaN size.
    if (!(size >= 1)) return;
    // spokesSize_ starts at 0 and size is at least 1 here, so the first draw always builds the
    // image.
    if (!spokes_ || !(spokesColor_ == color_) || spokesSize_ != size) {
        spokes_ = spokesImage(size, color_);
        spokesColor_ = color_;
        spokesSize_ = size;
    }
    if (!spokes_) return;
    ctx->drawImage(spokes_,
                   {b.origin.x + (b.size.width - size) / 2, b.origin.y + (b.size.height - size) / 2, size, size});
}

Size ActivityIndicatorView::sizeThatFits(Size) const { return spinnerSize(style_); }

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
    // Takes effect at once on a stopped spinner: passing false reveals it, true hides it.
    if (!animating_) setHidden(h);
}

}  // namespace platform
