#pragma once

#include <memory>

#include "platform/ui/image.h"
#include "platform/ui/view.h"

namespace platform {

// Shows one image stretched by its content mode; takes no touches by default.
class ImageView : public View {
public:
    ImageView();
    explicit ImageView(const Rect& frame);
    explicit ImageView(std::shared_ptr<const Image> image);
    std::string className() const override { return "ImageView"; }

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
    std::shared_ptr<const Image> image_, highlightedImage_;
    bool highlighted_ = false;
};

// A spinner; it hides itself while stopped unless told otherwise.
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
    void setColor(Color c) { color_ = c; }

private:
    Style style_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
    Color color_;
};

}  // namespace platform
