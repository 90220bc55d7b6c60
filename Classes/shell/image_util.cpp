/*
 * Scales, filters and masks pictures along two paths. The scaling and marking functions draw into
 * a BitmapContext and take its image; the filters work on the stored RGBA bytes and wrap the
 * result through withPixels. maskImage joins the two, drawing picture and mask into contexts of
 * equal size and then combining their bytes. Filters that read other pixels than the one they
 * write (bopo, fisheye) fill a separate buffer, while the others change a copy in place.
 */
#include "Classes/shell/image_util.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/ui/bitmap_context.h"

std::shared_ptr<platform::Image> ImageUtil::imageCenterInSize(const std::shared_ptr<const platform::Image>& image,
                                                              platform::Size size) {
    if (!image || size.width <= 0 || size.height <= 0) return nullptr;
    platform::Size is = image->size();
    if (is.width <= 0 || is.height <= 0) return nullptr;
    // The larger ratio covers the whole target. A 400 x 200 image into 100 x 100 takes max(0.25,
    // 0.5) = 0.5, so it is drawn 200 x 100 at x = -50 and 50 points fall off each side.
    double s = std::max(size.width / is.width, size.height / is.height);
    platform::BitmapContext ctx(size);
    double w = is.width * s, h = is.height * s;
    ctx.drawImage(*image, {(size.width - w) / 2, (size.height - h) / 2, w, h});
    return std::move(ctx).takeImage();
}

std::shared_ptr<platform::Image> ImageUtil::imageFitInSize(const std::shared_ptr<const platform::Image>& image,
                                                           platform::Size box) {
    if (!image || box.width <= 0 || box.height <= 0) return nullptr;
    platform::Size s = image->size();
    if (s.width <= 0 || s.height <= 0) return nullptr;
    // Height is limited first, then width on the reduced size; the second step can only shrink
    // further, so the height still fits. A 400 x 200 image in a 100 x 100 box becomes 200 x 100,
    // then 100 x 50, drawn at y = 25. An image smaller than the box keeps its size.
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
    return std::move(ctx).takeImage();
}

std::shared_ptr<platform::Image> fixOrientation(const std::shared_ptr<const platform::Image>& image) {
    if (!image) return nullptr;
    // Drawing the image as it looks into a context of its (upright) size is
    // the turn and flip of its orientation; quarter turns land on whole
    // pixels, so nothing is blurred.
    platform::BitmapContext ctx(image->size(), image->scale());
    ctx.drawImage(*image, {{0, 0}, image->size()});
    auto upright = std::move(ctx).takeImage();
    if (!upright) return nullptr;
    platform::Size size = upright->size();
    // Both sides must reach 640, so 2000 x 600 passes unscaled. The target keeps the aspect ratio,
    // which leaves imageCenterInSize nothing to crop beyond rounding: 1280 x 960 becomes 853.33 x
    // 640.
    if (size.width >= 640 && size.height >= 640) {
        platform::Size target = size.width > size.height ? platform::Size{size.width / size.height * 640, 640}
                                                         : platform::Size{640, size.height / size.width * 640};
        return ImageUtil::imageCenterInSize(upright, target);
    }
    return upright;
}

// --- filters

namespace {

// The limits are checked before the cast because converting a double outside the range of uint8_t
// is undefined. The fraction is cut, so 254.9 gives 254.
uint8_t clampByte(double v) {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 255) return 255;
    return static_cast<uint8_t>(v);
}

// px must hold w * h pixels of four bytes. Scale and orientation come from the source picture,
// since the filters leave the bytes in stored order.
std::shared_ptr<platform::Image> withPixels(const platform::Image& like, int w, int h, std::vector<uint8_t> px) {
    return platform::Image::fromPixels(w, h, std::move(px), like.scale(), like.orientation());
}

}  // namespace

std::shared_ptr<platform::Image> ImageUtil::processImage(const std::shared_ptr<const platform::Image>& image,
                                                         const std::array<double, 20>& m) {
    if (!image) return nullptr;
    std::vector<uint8_t> px = image->pixels();
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        // All four channels are read before the first write, because every row needs the original
        // values and not the results of earlier rows.
        double r = px[i], g = px[i + 1], b = px[i + 2], a = px[i + 3];
        for (int row = 0; row < 4; ++row) {
            // A row is four weights and an offset in byte units: weights 0.5, 0, 0, 0 with offset
            // 10 turn r = 101 into 60.5, stored as 60.
            const double* k = &m[static_cast<size_t>(row) * 5];
            px[i + row] = clampByte(std::trunc(k[0] * r + k[1] * g + k[2] * b + k[3] * a + k[4]));
        }
    }
    return withPixels(*image, image->pixelWidth(), image->pixelHeight(), std::move(px));
}

std::shared_ptr<platform::Image> ImageUtil::bopo(const std::shared_ptr<const platform::Image>& image) {
    if (!image) return nullptr;
    // Integer division drops the incomplete blocks, so 100 x 50 becomes 96 x 48, and a side under
    // 8 leaves no picture at all.
    const int w = image->pixelWidth() / 8 * 8, h = image->pixelHeight() / 8 * 8;
    if (w == 0 || h == 0) return nullptr;
    double k[8][8], sum = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            // The weight falls with the squared distance from cell (4, 4), from 32 there to 0 at
            // (0, 0), so none is negative. The sum is 1344, and dividing by it makes the 64
            // weights add up to 1.
            k[i][j] = 32 - ((i - 4) * (i - 4) + (j - 4) * (j - 4));
            sum += k[i][j];
        }
    for (auto& row : k)
        for (double& v : row) v /= sum;
    const auto& src = image->pixels();
    const int sw = image->pixelWidth();
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
    for (int by = 0; by < h; by += 8)
        for (int bx = 0; bx < w; bx += 8)
            for (int c = 0; c < 4; ++c) {
                // s is the block's total darkness in one channel, handed out again by weight. A
                // flat block of 155 gives s = 64 * 100 = 6400, so cell (4, 4) becomes 255 - 6400 *
                // 32 / 1344, stored as 102, and cell (0, 0) becomes 255.
                double s = 0;
                if (c < 3)
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x)
                            s += 255 - src[((static_cast<size_t>(by + y)) * sw + bx + x) * 4 + c];
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        // The source is indexed by its full width and the output by the cut width;
                        // using one for both would shear the picture when the width is not a
                        // multiple of 8.
                        size_t si = ((static_cast<size_t>(by + y)) * sw + bx + x) * 4 + c;
                        size_t di = ((static_cast<size_t>(by + y)) * w + bx + x) * 4 + c;
                        out[di] = c == 3 ? src[si] : clampByte(255 - s * k[y][x]);
                    }
            }
    return withPixels(*image, w, h, std::move(out));
}

std::shared_ptr<platform::Image> ImageUtil::scanLine(const std::shared_ptr<const platform::Image>& image) {
    if (!image) return nullptr;
    std::vector<uint8_t> px = image->pixels();
    const int w = image->pixelWidth(), h = image->pixelHeight();
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = px[(static_cast<size_t>(y) * w + x) * 4 + c];
                // Twice 128 no longer fits in a byte, so values from there up become 255; 127
                // gives 254.
                v = v >= 128 ? 255 : static_cast<uint8_t>(v * 2);
            }
    return withPixels(*image, w, h, std::move(px));
}

std::shared_ptr<platform::Image> ImageUtil::fisheye(const std::shared_ptr<const platform::Image>& image) {
    if (!image) return nullptr;
    const int w = image->pixelWidth(), h = image->pixelHeight();
    // With a side of 1, R would be 0 and c would be 0 / 0.
    if (w < 2 || h < 2) return withPixels(*image, w, h, image->pixels());
    const int cx = w / 2, cy = h / 2;
    const double R = std::min(w / 2, h / 2);
    // This c makes the curve below map radius R to itself, so the rim stays put while inner points
    // sample nearer the centre, enlarging the middle. With R = 100, c is about 170.1 and r = 50
    // reads from radius 42.7.
    const double c = R / std::log(0.008 * R + 1);
    const auto& src = image->pixels();
    std::vector<uint8_t> out(src.size());
    // The first point lies outside the circle, so it needs a colour to repeat before any has been
    // sampled.
    const uint8_t* last = &src[0];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double dx = x - cx, dy = y - cy, r = std::sqrt(dx * dx + dy * dy);
            if (r <= R) {
                double sr = (std::exp(r / c) - 1) / 0.008;
                double f = r > 0 ? sr / r : 0;
                int sx = static_cast<int>(std::lround(cx + dx * f)), sy = static_cast<int>(std::lround(cy + dy * f));
                sx = std::clamp(sx, 0, w - 1);
                sy = std::clamp(sy, 0, h - 1);
                last = &src[(static_cast<size_t>(sy) * w + sx) * 4];
            }
            // Outside the circle the colour of the point drawn before repeats.
            std::copy(last, last + 4, &out[(static_cast<size_t>(y) * w + x) * 4]);
        }
    return withPixels(*image, w, h, std::move(out));
}

std::shared_ptr<platform::Image> ImageUtil::getMaskImage(const std::shared_ptr<const platform::Image>& image,
                                                         double side) {
    if (!image) return nullptr;
    platform::BitmapContext ctx({640, 640});
    ctx.drawImage(*image, {(640 - side) / 2, (640 - side) / 2, side, side});
    return std::move(ctx).takeImage();
}

std::shared_ptr<platform::Image> ImageUtil::maskImage(const std::shared_ptr<const platform::Image>& image,
                                                      const std::shared_ptr<const platform::Image>& mask) {
    if (!image || !mask) return nullptr;
    platform::Size size = image->size();
    platform::BitmapContext base(size, image->scale());
    base.drawImage(*image, {0, 0, size.width, size.height});
    platform::BitmapContext m(size, image->scale(), true);
    m.drawImage(*mask, {0, 0, size.width, size.height});
    std::vector<uint8_t> px = base.pixels();
    const auto& mp = m.pixels();
    for (size_t i = 0; i + 3 < px.size() && i + 3 < mp.size(); i += 4) {
        // Mask samples: 0 paints, full brightness masks out.
        double gray = (mp[i] + mp[i + 1] + mp[i + 2]) / 3.0;
        // Darkness of the mask scales the alpha: 200 under a gray of 51 becomes 200 * 204 / 255 =
        // 160.
        px[i + 3] = static_cast<uint8_t>(std::lround(px[i + 3] * (255 - gray) / 255));
    }
    // No orientation is passed on, because drawing into base has already applied it.
    return platform::Image::fromPixels(base.pixelWidth(), base.pixelHeight(), std::move(px), image->scale());
}

std::shared_ptr<platform::Image> ImageUtil::setMark(const std::shared_ptr<const platform::Image>& image,
                                                    const std::string& markName) {
    if (!image) return nullptr;
    platform::Size size = image->size();
    platform::BitmapContext ctx(size, image->scale());
    ctx.drawImage(*image, {0, 0, size.width, size.height});
    // A name missing from the bundle yields an unmarked copy, not null.
    if (auto mark = platform::Image::named(markName)) ctx.drawImage(*mark, {0, 0, size.width, size.height});
    return std::move(ctx).takeImage();
}
