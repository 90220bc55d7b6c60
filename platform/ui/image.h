#pragma once
// Bitmap images: decoded from PNG (libpng) or JPEG (libjpeg) files and bytes,
// encoded back to either. Pixels are kept as 8-bit RGBA, not premultiplied,
// rows top to bottom. The size in points is the pixel size divided by the
// scale, with width and height swapped for the left/right orientations.
// Images are immutable once made; share them freely.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform {

enum class ImageOrientation {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7
};

class Image {
public:
    // nullptr (and no crash) for anything that is not a whole PNG or JPEG.
    static std::shared_ptr<Image> fromData(const std::vector<uint8_t>& bytes, double scale = 1);
    // The picture reduced, aspect kept, to the smallest size that still covers
    // `boxWidth` x `boxHeight` pixels as shown (after its orientation), never
    // enlarged. JPEGs are decoded scaled down by libjpeg and rows are reduced
    // as they come, so the whole picture is never held at its full size
    // (except an interlaced PNG's). A box side of 0 or less means no bound.
    static std::shared_ptr<Image> fromDataCovering(const std::vector<uint8_t>& bytes, int boxWidth, int boxHeight,
                                                   double scale = 1);
    // A name ending in "@2x" before the extension gives scale 2.
    static std::shared_ptr<Image> fromFile(const std::string& path);
    // A bundle image by file name ("btn_1.png"; without an extension ".png" is
    // tried). Missing images give nullptr. Decoded images are cached by name.
    static std::shared_ptr<Image> named(const std::string& name);
    static void clearNamedCache();
    // `rgba` must hold width * height * 4 bytes.
    static std::shared_ptr<Image> fromPixels(int width, int height, std::vector<uint8_t> rgba, double scale = 1,
                                             ImageOrientation o = ImageOrientation::Up);
    static std::shared_ptr<Image> withOrientation(const std::shared_ptr<const Image>& img, ImageOrientation o);
    // The pixels of `img` to be drawn anew in place (a frame buffer reused
    // from one frame to the next), or nullptr unless `img` is the only holder
    // of the image and it is width x height at `scale`.
    static uint8_t* pixelsToRedraw(const std::shared_ptr<const Image>& img, int width, int height, double scale);

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    double scale() const { return scale_; }
    ImageOrientation orientation() const { return orientation_; }
    Size size() const;
    const std::vector<uint8_t>& pixels() const { return rgba_; }
    // The bundle name it was loaded by, empty for other images.
    const std::string& name() const { return name_; }

    // Stretchable copies keep the pixels and record the caps.
    std::shared_ptr<Image> stretchable(int leftCapWidth, int topCapHeight) const;
    std::shared_ptr<Image> resizable(const EdgeInsets& caps) const;
    const EdgeInsets& capInsets() const { return caps_; }

private:
    static std::shared_ptr<Image> decode(const std::vector<uint8_t>& bytes, int boxWidth, int boxHeight, double scale);

    int width_ = 0, height_ = 0;
    double scale_ = 1;
    ImageOrientation orientation_ = ImageOrientation::Up;
    std::vector<uint8_t> rgba_;
    std::string name_;
    EdgeInsets caps_;
};

// Limits every decode keeps, whatever the picture: a picture declaring more
// pixels is refused; a JPEG whose scans would go over the picture's blocks
// more than kMaxJpegScanBlocks times in all (a progressive file of a few KB
// can ask for hundreds of passes) is refused when it asks; decodes whose
// working memory is above a few MB take turns within kDecodeMemoryBudget,
// so pictures decoded at once on several threads never add up past it.
inline constexpr size_t kMaxImagePixels = 100u * 1000u * 1000u;
inline constexpr uint64_t kMaxJpegScanBlocks = 24u * 1000u * 1000u;
inline constexpr size_t kDecodeMemoryBudget = 256u << 20;

// PNG bytes of the bitmap (orientation is not applied), nothing on failure.
std::optional<std::vector<uint8_t>> imagePNGRepresentation(const Image& image);
// JPEG bytes at quality 0..1 (clamped), alpha dropped, nothing on failure.
std::optional<std::vector<uint8_t>> imageJPEGRepresentation(const Image& image, double quality);

}  // namespace platform
