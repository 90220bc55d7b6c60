/*
 * Wraps images of the zbar library and converts pixels three ways: a picture to 8-bit grey for
 * scanning, RGB bytes back to a picture, and a two-plane camera buffer to RGB. A QRImage holds one
 * reference to its library image from constructor to destructor. The image's bytes are either a
 * buffer the library frees, as fromPicture sets up, or borrowed ones given to setData. QRCVImage
 * converts at most once, under its mutex, and then points the library image at its own rgb_ bytes,
 * which it must keep unchanged from then on.
 */
#include "barcode/qr_image.h"

#include <zbar.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "barcode/qr_symbol.h"
#include "platform/foundation/log.h"
#include "platform/media/capture.h"

using namespace zbar;

namespace {

// Data set through setData belongs to its owner; the library must not free it.
void keepData(zbar_image_t*) {}

// Whole pixels of a length or position: negatives are 0 and lengths past
// what the library holds are its largest. NaN and infinities are no length
// at all: nothing.
std::optional<unsigned> toPixels(double v) {
    // Tested first because converting NaN or an out-of-range double to unsigned is undefined.
    if (!std::isfinite(v)) return std::nullopt;
    if (v <= 0) return 0u;
    // Adding 0.5 before truncation rounds to nearest: 2.4 gives 2 and 2.5 gives 3. The limit is
    // applied while the value is still a double.
    return static_cast<unsigned>(std::min(v + 0.5, static_cast<double>(UINT_MAX)));
}

bool isFinite(const platform::Rect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
           std::isfinite(r.size.height);
}

// A grey image beyond this many pixels is not a scan image but a mistake.
constexpr double kMaxScanPixels = 64.0 * 1024 * 1024;

}  // namespace

// zbar_image_create returns an image that already carries one reference, the one the destructor
// drops, so none is added here.
QRImage::QRImage() : image_(zbar_image_create()) { zbar_image_set_userdata(image_, this); }

QRImage::QRImage(zbar_image_t* image) : image_(image) {
    // The caller keeps its own reference; this one belongs to the wrapper and is balanced in the
    // destructor.
    zbar_image_ref(image_, 1);
    zbar_image_set_userdata(image_, this);
}

std::shared_ptr<QRImage> QRImage::withImage(zbar_image_t* image) {
    return image ? std::make_shared<QRImage>(image) : nullptr;
}

QRImage::~QRImage() { zbar_image_ref(image_, -1); }

uint32_t QRImage::fourcc(const char* text) {
    if (!text) return 0;
    uint32_t code = 0;
    // Stops early at the terminator, leaving the missing high bytes 0. "Y800" gives 0x30303859:
    // 'Y' (0x59) is lowest and the last '0' (0x30) highest. The cast through unsigned char keeps a
    // byte of 0x80 or more from spreading its sign over the higher bytes.
    for (int i = 0; i < 4 && text[i]; ++i)
        code |= static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    return code;
}

std::shared_ptr<QRImage> QRImage::fromPicture(const platform::Image& picture, const platform::Rect& crop,
                                              platform::Size size) {
    // A crop or size with NaN or an infinity in it names no pixels.
    const unsigned w = toPixels(size.width).value_or(0), h = toPixels(size.height).value_or(0);
    // The product is taken in double because 65536 by 65536 would wrap to 0 in 32 bits. 8192 by
    // 8192 is exactly the limit and passes. A side that was NaN or infinite has become 0 and is
    // refused here too.
    if (w == 0 || h == 0 || static_cast<double>(w) * h > kMaxScanPixels || !isFinite(crop) || crop.size.width <= 0 ||
        crop.size.height <= 0) {
        return nullptr;
    }
    // Zeroed memory makes every pixel the loops skip black. It must come from the malloc family,
    // since zbar_image_free_data releases it with free.
    auto* buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(w) * h, 1));
    if (!buffer) return nullptr;
    auto image = std::make_shared<QRImage>();
    zbar_image_set_format(image->image_, fourcc("Y800"));
    zbar_image_set_size(image->image_, w, h);
    zbar_image_set_data(image->image_, buffer, static_cast<unsigned long>(w) * h, zbar_image_free_data);

    // The crop region fills the buffer exactly; each pixel takes the picture's
    // pixel under its centre (no smoothing), composed over black.
    const int pw = picture.pixelWidth(), ph = picture.pixelHeight();
    // Buffer pixels per picture pixel, separately for each axis, so a crop of another shape is
    // stretched. With a crop 200 wide at x 10 and w 100, sx is 0.5: column 0 samples at 11 and
    // column 99 at 209.
    const double sx = w / crop.size.width, sy = h / crop.size.height;
    const auto& px = picture.pixels();
    for (unsigned y = 0; y < h; ++y) {
        const double fy = crop.origin.y + (y + 0.5) / sy;
        // The crop may reach outside the picture. The test comes before the cast to size_t, which
        // would turn -0.5 into row 0 and is undefined for -1 and below.
        if (fy < 0 || fy >= ph) continue;
        const auto row = static_cast<size_t>(fy) * pw;
        for (unsigned x = 0; x < w; ++x) {
            const double fx = crop.origin.x + (x + 0.5) / sx;
            if (fx < 0 || fx >= pw) continue;
            const uint8_t* p = &px[(row + static_cast<size_t>(fx)) * 4];
            // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255 and
            // pure red gives 76. Scaling by alpha below is the blend over black: white at alpha
            // 128 becomes 128.
            const unsigned grey = (299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u;
            buffer[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(grey * p[3] / 255u);
        }
    }
    return image;
}

std::shared_ptr<QRImage> QRImage::fromPicture(const platform::Image& picture, platform::Size size) {
    return fromPicture(
        picture, {0, 0, static_cast<double>(picture.pixelWidth()), static_cast<double>(picture.pixelHeight())}, size);
}

// One grey pixel for each picture pixel; an empty picture gives nullptr through the size check.
std::shared_ptr<QRImage> QRImage::fromPicture(const platform::Image& picture) {
    return fromPicture(picture,
                       {static_cast<double>(picture.pixelWidth()), static_cast<double>(picture.pixelHeight())});
}

uint32_t QRImage::format() const { return static_cast<uint32_t>(zbar_image_get_format(image_)); }
void QRImage::setFormat(uint32_t format) { zbar_image_set_format(image_, format); }
unsigned QRImage::sequence() const { return zbar_image_get_sequence(image_); }
void QRImage::setSequence(unsigned sequence) { zbar_image_set_sequence(image_, sequence); }

platform::Size QRImage::size() const {
    unsigned w = 0, h = 0;
    zbar_image_get_size(image_, &w, &h);
    return {static_cast<double>(w), static_cast<double>(h)};
}

void QRImage::setSize(platform::Size size) {
    const auto w = toPixels(size.width), h = toPixels(size.height);
    // Both sides are checked before either is used, so a bad one never leaves a half-changed size.
    if (!w || !h) {
        platform::logError("QRImage: a size of no length is ignored");
        return;
    }
    zbar_image_set_size(image_, *w, *h);
}

platform::Rect QRImage::crop() const {
    unsigned x = 0, y = 0, w = 0, h = 0;
    zbar_image_get_crop(image_, &x, &y, &w, &h);
    return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
}

void QRImage::setCrop(const platform::Rect& crop) {
    if (!isFinite(crop)) {
        platform::logError("QRImage: a crop of no length is ignored");
        return;
    }
    // The dereferences rely on the isFinite test above: toPixels returns a value for every finite
    // number.
    zbar_image_set_crop(image_, *toPixels(crop.origin.x), *toPixels(crop.origin.y), *toPixels(crop.size.width),
                        *toPixels(crop.size.height));
}

const void* QRImage::data() const { return zbar_image_get_data(image_); }
unsigned long QRImage::dataLength() const { return zbar_image_get_data_length(image_); }

void QRImage::setData(const void* data, unsigned long length) {
    // With null data there is nothing to release, so no handler is given.
    zbar_image_set_data(image_, data, length, data ? keepData : nullptr);
}

std::shared_ptr<QRSymbolSet> QRImage::symbols() const {
    return QRSymbolSet::withSymbolSet(zbar_image_get_symbols(image_));
}

void QRImage::setSymbols(const std::shared_ptr<QRSymbolSet>& symbols) {
    // The library takes its own reference to the set, so the caller's pointer may go away
    // afterwards; an empty pointer clears the symbols.
    zbar_image_set_symbols(image_, symbols ? symbols->zbarSymbolSet() : nullptr);
}

std::shared_ptr<platform::Image> QRImage::UIImageWithOrientation(platform::ImageOrientation orientation) {
    const uint32_t f = format();
    int bitsPerPixel = 0;
    if (f == fourcc("RGB4")) {
        bitsPerPixel = 32;
    } else if (f == fourcc("RGBQ")) {
        bitsPerPixel = 16;
    } else if (f == fourcc("RGB3")) {
        bitsPerPixel = 24;
    } else {
        // The code is unpacked lowest byte first, the reverse of fourcc, so the log shows the
        // characters in reading order.
        char name[5] = {static_cast<char>(f & 0xff), static_cast<char>((f >> 8) & 0xff),
                        static_cast<char>((f >> 16) & 0xff), static_cast<char>(f >> 24), 0};
        platform::logFormat(platform::LogLevel::Error, "ERROR: format %.4s(%08lx) is unsupported", name,
                            static_cast<unsigned long>(f));
        return nullptr;
    }
    const platform::Size s = size();
    const size_t w = static_cast<size_t>(s.width), h = static_cast<size_t>(s.height);
    // Rows are taken as packed, with no padding between them: 10 pixels at 24 bits are 30 bytes.
    const size_t bytesPerRow = w * bitsPerPixel / 8;
    const auto* bytes = static_cast<const uint8_t*>(data());
    // The sides are whatever setSize was given: their product is checked
    // before anything is sized from it.
    if (w == 0 || h == 0 || !bytes || static_cast<double>(w) * h > kMaxScanPixels || dataLength() < bytesPerRow * h)
        return nullptr;
    std::vector<uint8_t> rgba(w * h * 4);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = bytes + y * bytesPerRow;
        for (size_t x = 0; x < w; ++x) {
            uint8_t* out = &rgba[(y * w + x) * 4];
            if (bitsPerPixel == 32) {  // first byte skipped, then R, G, B
                out[0] = row[x * 4 + 1], out[1] = row[x * 4 + 2], out[2] = row[x * 4 + 3];
            } else if (bitsPerPixel == 24) {
                out[0] = row[x * 3], out[1] = row[x * 3 + 1], out[2] = row[x * 3 + 2];
            } else {  // big-endian 16 bits: one bit skipped, then 5 bits each of R, G, B
                const unsigned v = (row[x * 2] << 8) | row[x * 2 + 1];
                // Multiplying before dividing spreads 0 to 31 over the full 0 to 255: 31 gives 255
                // and 16 gives 131.
                out[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
                out[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
                out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
            }
            out[3] = 255;
        }
    }
    return platform::Image::fromPixels(static_cast<int>(w), static_cast<int>(h), std::move(rgba), 1.0, orientation);
}

// --- camera results

std::shared_ptr<platform::PixelBuffer> QRCVImage::pixelBuffer() const {
    std::lock_guard lock(mutex_);
    return pixelBuffer_;
}

void QRCVImage::setPixelBuffer(std::shared_ptr<platform::PixelBuffer> buffer) {
    std::lock_guard lock(mutex_);
    pixelBuffer_ = std::move(buffer);
}

std::vector<uint8_t> QRCVImage::rgbBuffer() const {
    std::lock_guard lock(mutex_);
    return rgb_;
}

void QRCVImage::waitUntilConverted() { convertCVtoRGB(); }

void QRCVImage::convertCVtoRGB() {
    std::lock_guard lock(mutex_);
    // Any other format returns without setting converted_, so a call made before the format is
    // "CV2P" does not use up the single conversion.
    if (converted_ || format() != fourcc("CV2P")) return;
    // Set before the work starts, so a failed conversion is final: it is not retried and rgb_
    // stays empty.
    converted_ = true;
    // Takes the buffer out of the member, so this object's hold on the camera's memory ends with
    // this call, whether or not it succeeds; pixelBuffer() then returns null.
    auto buffer = std::move(pixelBuffer_);
    if (!buffer || !buffer->lockBaseAddress()) return;
    const size_t w = buffer->width(), h = buffer->height();
    const size_t stride0 = buffer->bytesPerRowOfPlane(0), stride1 = buffer->bytesPerRowOfPlane(1);
    const uint8_t* luma = buffer->baseAddressOfPlane(0);
    const uint8_t* chroma = buffer->baseAddressOfPlane(1);
    // The planes must hold every row the conversion reads; a chrominance row
    // holds a whole pair for the last column even when the width is odd.
    if (luma && chroma && stride0 >= w && stride1 >= (w + 1) / 2 * 2 && buffer->heightOfPlane(0) >= h &&
        buffer->heightOfPlane(1) >= (h + 1) / 2) {
        std::vector<uint8_t> rgb;
        try {
            // Running out of memory is treated as a failed conversion, so the code below still
            // reaches unlockBaseAddress.
            rgb.resize(3 * w * h);
        } catch (const std::bad_alloc&) {
            rgb.clear();
        }
        if (!rgb.empty()) {
            uint8_t* out = rgb.data();
            for (size_t r = 0; r < h; ++r) {
                for (size_t c = 0; c < w; ++c) {
                    const int Y = luma[r * stride0 + c];
                    // Each two-by-two block of pixels shares one Cb, Cr pair. In a row 5 wide,
                    // column 4 reads bytes 4 and 5, which is why the stride check asks for 6.
                    const uint8_t* cbcr = chroma + (r / 2) * stride1 + 2 * (c / 2);
                    // Factors are scaled by 4096, and 2048 is the half that makes the later shift
                    // by 12 round. Video black, Y 16 with neutral chroma, gives 2048 >> 12 = 0;
                    // white, Y 235, gives 1046459 >> 12 = 255.
                    const int y = 4769 * (Y - 16) + 2048, u = cbcr[0] - 128, v = cbcr[1] - 128;
                    const int rgbValues[3] = {y + 6537 * v, y - 1604 * u - 3329 * v, y + 8263 * u};
                    for (int k = 0; k < 3; ++k) {
                        const int value = rgbValues[k];
                        *out++ = value < 0 ? 0 : static_cast<uint8_t>(std::min(value >> 12, 255));
                    }
                }
            }
            // Moved into the member before setData, because the library image keeps the pointer
            // and the local vector is about to end.
            rgb_ = std::move(rgb);
            rgbWidth_ = w, rgbHeight_ = h;
            setData(rgb_.data(), static_cast<unsigned long>(rgb_.size()));
        }
    }
    buffer->unlockBaseAddress();
}

std::shared_ptr<platform::Image> QRCVImage::UIImageWithOrientation(platform::ImageOrientation orientation) {
    // Must come before the lock: convertCVtoRGB takes the same mutex, which is not recursive. Once
    // converted, rgb_ no longer changes, so the gap between the two locks is harmless.
    convertCVtoRGB();
    std::lock_guard lock(mutex_);
    if (rgb_.empty()) return nullptr;
    // The picture has the converted buffer's own size: the image's size is
    // the luminance plane's row length, which may be longer than a row of pixels.
    std::vector<uint8_t> rgba(rgbWidth_ * rgbHeight_ * 4);
    for (size_t i = 0; i < rgbWidth_ * rgbHeight_; ++i) {
        rgba[i * 4] = rgb_[i * 3], rgba[i * 4 + 1] = rgb_[i * 3 + 1], rgba[i * 4 + 2] = rgb_[i * 3 + 2];
        rgba[i * 4 + 3] = 255;
    }
    return platform::Image::fromPixels(static_cast<int>(rgbWidth_), static_cast<int>(rgbHeight_), std::move(rgba), 1.0,
                                       orientation);
}
