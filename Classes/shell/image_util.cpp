#include "Classes/shell/image_util.h"

#include <algorithm>

#include "platform/ui/bitmap_context.h"

std::shared_ptr<platform::Image> ImageUtil::imageCenterInSize(const std::shared_ptr<const platform::Image>& image,
                                                              platform::Size size) {
    if (!image || size.width <= 0 || size.height <= 0) return nullptr;
    platform::Size is = image->size();
    if (is.width <= 0 || is.height <= 0) return nullptr;
    double s = std::max(size.width / is.width, size.height / is.height);
    platform::BitmapContext ctx(size);
    double w = is.width * s, h = is.height * s;
    ctx.drawImage(*image, {(size.width - w) / 2, (size.height - h) / 2, w, h});
    return ctx.makeImage();
}

std::shared_ptr<platform::Image> ImageUtil::imageFitInSize(const std::shared_ptr<const platform::Image>& image,
                                                           platform::Size box) {
    if (!image || box.width <= 0 || box.height <= 0) return nullptr;
    platform::Size s = image->size();
    if (s.width <= 0 || s.height <= 0) return nullptr;
    if (box.height < s.height) {
        double f = box.height / s.height;
        s = {s.width * f, s.height * f};
    }
    if (box.width <= s.width) {
        double f = box.width / s.width;
        s = {s.width * f, s.height * f};
    }
    platform::BitmapContext ctx(box);
    ctx.drawImage(*image, {(box.width - s.width) / 2, (box.height - s.height) / 2, s.width, s.height});
    return ctx.makeImage();
}

namespace {

// Where the upright picture's pixel (x, y) comes from in the stored bitmap
// (sw x sh pixels). These are the turns and flips of the phone's image
// orientations: left is the bitmap turned a quarter anticlockwise for
// display, right a quarter clockwise, and the mirrored left one is the
// bitmap flipped over its main diagonal.
void storedPixel(platform::ImageOrientation o, int x, int y, int sw, int sh, int& sx, int& sy) {
    using O = platform::ImageOrientation;
    switch (o) {
        case O::Up: sx = x, sy = y; break;
        case O::Down: sx = sw - 1 - x, sy = sh - 1 - y; break;
        case O::Left: sx = sw - 1 - y, sy = x; break;
        case O::Right: sx = y, sy = sh - 1 - x; break;
        case O::UpMirrored: sx = sw - 1 - x, sy = y; break;
        case O::DownMirrored: sx = x, sy = sh - 1 - y; break;
        case O::LeftMirrored: sx = y, sy = x; break;
        case O::RightMirrored: sx = sw - 1 - y, sy = sh - 1 - x; break;
    }
}

}  // namespace

std::shared_ptr<platform::Image> fixOrientation(const std::shared_ptr<const platform::Image>& image) {
    if (!image) return nullptr;
    const int sw = image->pixelWidth(), sh = image->pixelHeight();
    const auto o = image->orientation();
    const bool sideways = o == platform::ImageOrientation::Left || o == platform::ImageOrientation::Right ||
                          o == platform::ImageOrientation::LeftMirrored ||
                          o == platform::ImageOrientation::RightMirrored;
    const int w = sideways ? sh : sw, h = sideways ? sw : sh;
    // Quarter turns and flips move whole pixels, so the pixels are moved
    // exactly rather than resampled.
    const auto& src = image->pixels();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sx = 0, sy = 0;
            storedPixel(o, x, y, sw, sh, sx, sy);
            const uint8_t* p = &src[(static_cast<size_t>(sy) * sw + sx) * 4];
            std::copy(p, p + 4, &out[(static_cast<size_t>(y) * w + x) * 4]);
        }
    auto upright = platform::Image::fromPixels(w, h, std::move(out), image->scale());
    if (!upright) return nullptr;
    platform::Size size = upright->size();
    if (size.width >= 640 && size.height >= 640) {
        platform::Size target = size.width > size.height ? platform::Size{size.width / size.height * 640, 640}
                                                         : platform::Size{640, size.height / size.width * 640};
        return ImageUtil::imageCenterInSize(upright, target);
    }
    return upright;
}
