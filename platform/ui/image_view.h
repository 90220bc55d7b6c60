#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace platform {

// Shows one image stretched by its content mode; takes no touches by default.
// It can also play a list of images as an animation on the main run loop's
// clock (a manual clock in tests moves it): each image for its share of the
// duration, or for its own time when every image has one.
class ImageView : public View {
public:
    ImageView();
    explicit ImageView(const Rect& frame);
    explicit ImageView(std::shared_ptr<const Image> image);
    ~ImageView() override;
    std::string className() const override { return "ImageView"; }

    void setAnimationImages(std::vector<std::shared_ptr<const Image>> images);
    const std::vector<std::shared_ptr<const Image>>& animationImages() const { return animationImages_; }
    // Seconds for one round; 0 gives every image a thirtieth of a second.
    void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
    double animationDuration() const { return animationDuration_; }
    // Seconds per image; used when there is a positive one for every image.
    void setAnimationFrameDurations(std::vector<double> seconds) { frameDurations_ = std::move(seconds); }
    // Rounds to play; 0 plays for ever.
    void setAnimationRepeatCount(int rounds) { repeatCount_ = rounds; }
    int animationRepeatCount() const { return repeatCount_; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animationTimer_ != nullptr; }
    // The index of the image on show while animating.
    size_t animationFrame() const { return frame_; }

    std::shared_ptr<const Image> image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image);
    std::shared_ptr<const Image> highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(std::shared_ptr<const Image> image) { highlightedImage_ = std::move(image); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) {
        highlighted_ = h;
        setNeedsDisplay();
    }
    // The image drawn now (the highlighted one while highlighted, when set).
    std::shared_ptr<const Image> currentImage() const;

    void drawRect(const Rect& rect) override;
    Size sizeThatFits(Size size) const override;

private:
    double frameSeconds(size_t i) const;
    void scheduleFrame();

    std::shared_ptr<const Image> image_, highlightedImage_;
    bool highlighted_ = false;
    std::vector<std::shared_ptr<const Image>> animationImages_;
    std::vector<double> frameDurations_;
    double animationDuration_ = 0;
    int repeatCount_ = 0;
    size_t frame_ = 0;
    int round_ = 0;
    std::shared_ptr<Timer> animationTimer_;
};

// A spinner; it hides itself while stopped unless told otherwise. It draws
// twelve spokes of its colour around its middle, the top one opaque and those
// behind it (counter-clockwise) fading, at its style's size (37 points for the
// large style, 20 else; smaller when its bounds are), so a person sees what
// is loading rather than an empty box.
class ActivityIndicatorView : public View {
public:
    enum class Style { WhiteLarge, White, Gray };
    explicit ActivityIndicatorView(Style style = Style::White);
    std::string className() const override { return "ActivityIndicator"; }

    Style style() const { return style_; }
    void setStyle(Style s);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool h);
    Color color() const { return color_; }
    void setColor(Color c) {
        color_ = c;
        setNeedsDisplay();
    }

    void drawRect(const Rect& rect) override;
    Size sizeThatFits(Size size) const override;

private:
    Style style_;
    std::shared_ptr<const Image> spokes_;  // drawn for spokesColor_ at spokesSize_
    Color spokesColor_;
    double spokesSize_ = 0;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
    Color color_;
};

}  // namespace platform
