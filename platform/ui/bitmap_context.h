#pragma once
// Drawing into pixels: the one place images are resampled (scaled, cropped,
// turned upright). Coordinates are points with the origin at the top left;
// the context's pixel size is its point size times its scale. Images are
// drawn bilinearly, source-over, with straight (not premultiplied) alpha. A
// picture scaled onto a context that has nothing drawn on it yet (a photo
// prepared for upload, a thumbnail) takes a path of its own that samples the
// same positions and gives the same pixels within one level.
//
// The begin/get/end functions keep a stack of image contexts per thread, as
// the phone's image-context calls do.

#include <memory>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

namespace platform {

class BitmapContext {
public:
    // Transparent (or opaque black when `opaque`) pixels. Sizes are clamped to at least one pixel.
    BitmapContext(Size pointSize, double scale = 1, bool opaque = false);

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    Size size() const { return size_; }

    // The current transform maps user points into the context's points.
    const AffineTransform& transform() const { return ctm_; }
    // Applies `t` before the current transform (as the phone's concatenation does).
    void concat(const AffineTransform& t) { ctm_ = t.concat(ctm_); }
    void translate(double x, double y) { concat(AffineTransform::translation(x, y)); }
    void scaleBy(double sx, double sy) { concat(AffineTransform::scale(sx, sy)); }
    void rotate(double angle) { concat(AffineTransform::rotation(angle)); }
    void saveState() { saved_.push_back(ctm_); }
    void restoreState();

    void fillRect(const Rect& rect, Color color);
    // The image as it looks (its orientation applied) stretched into `rect`.
    void drawImage(const Image& image, const Rect& rect);
    // The stored bitmap as it is, ignoring the orientation.
    void drawBitmap(const Image& image, const Rect& rect);

    const std::vector<uint8_t>& pixels() const { return rgba_; }
    std::shared_ptr<Image> makeImage() const;
    // The image of a context that is done with, its pixels moved, not copied.
    std::shared_ptr<Image> takeImage() &&;

private:
    void draw(const Image& image, const Rect& rect, bool oriented);
    void drawScaledOntoBlank(const Image& image, const Rect& rect, ImageOrientation o, const AffineTransform& inv,
                             int x0, int y0, int x1, int y1);

    Size size_;
    double scale_;
    int width_, height_;
    std::vector<uint8_t> rgba_;
    // Nothing drawn yet: every pixel is transparent, so a drawing onto it is
    // its samples themselves and needs no blending.
    bool blank_ = true;
    AffineTransform ctm_;
    std::vector<AffineTransform> saved_;
};

void beginImageContext(Size size, bool opaque = false, double scale = 1);
// The innermost image context of this thread, or nullptr.
BitmapContext* currentImageContext();
std::shared_ptr<Image> imageFromCurrentImageContext();
void endImageContext();

}  // namespace platform
