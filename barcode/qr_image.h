#pragma once
// Images of the barcode library, as objects. QRImage wraps one library image
// (one reference) and adds the grey conversion of a platform image, with crop
// and scaling, and the conversion of RGB data back to a platform image.
// QRCVImage is a camera result: it keeps the camera's pixel buffer and turns
// it into RGB only when its picture is first asked for.
//
// Image formats are four-character codes, the first character in the lowest
// byte: "Y800" (8-bit grey), "CV2P" (a two-plane camera buffer, converted on
// demand), and for platform images "RGB4", "RGBQ" and "RGB3".

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/image.h"

namespace zbar {
struct zbar_image_s;
typedef struct zbar_image_s zbar_image_t;
}  // namespace zbar

namespace platform {
class PixelBuffer;
}

class QRSymbolSet;

class QRImage {
public:
    // A new, empty library image.
    QRImage();
    // nullptr for a null image; otherwise takes a reference.
    static std::shared_ptr<QRImage> withImage(zbar::zbar_image_t* image);
    explicit QRImage(zbar::zbar_image_t* image);
    // A grey ("Y800") image of `size` pixels showing the `crop` region of the
    // picture's pixels (origin top left), sampled without smoothing. nullptr
    // when the size is empty or too large to allocate, or when the crop is
    // empty or either holds NaN or an infinity.
    static std::shared_ptr<QRImage> fromPicture(const platform::Image& picture, const platform::Rect& crop,
                                                platform::Size size);
    static std::shared_ptr<QRImage> fromPicture(const platform::Image& picture, platform::Size size);
    static std::shared_ptr<QRImage> fromPicture(const platform::Image& picture);
    virtual ~QRImage();
    QRImage(const QRImage&) = delete;
    QRImage& operator=(const QRImage&) = delete;

    // At most the first four bytes of the text; nullptr gives 0.
    static uint32_t fourcc(const char* text);

    uint32_t format() const;
    void setFormat(uint32_t format);
    unsigned sequence() const;
    void setSequence(unsigned sequence);
    platform::Size size() const;
    // Rounds each side to whole pixels; the crop becomes the whole image. A
    // side past what the library holds is its largest; one that is NaN or
    // infinite leaves the image as it was (with an error in the log).
    void setSize(platform::Size size);
    platform::Rect crop() const;
    // Rounds to whole pixels; the library clamps the rectangle to the image.
    // A crop holding NaN or an infinity is ignored (with an error in the log).
    void setCrop(const platform::Rect& crop);
    const void* data() const;
    unsigned long dataLength() const;
    // Points the image at bytes it neither copies nor frees: they belong to
    // the caller (a camera plane, a result's RGB buffer) and must outlive
    // their use here.
    void setData(const void* data, unsigned long length);
    std::shared_ptr<QRSymbolSet> symbols() const;
    void setSymbols(const std::shared_ptr<QRSymbolSet>& symbols);
    zbar::zbar_image_t* zbarImage() const { return image_; }

    // The platform image of RGB data ("RGB4", "RGBQ" or "RGB3"); nullptr,
    // with an error in the log, for other formats.
    std::shared_ptr<platform::Image> UIImage() { return UIImageWithOrientation(platform::ImageOrientation::Up); }
    virtual std::shared_ptr<platform::Image> UIImageWithOrientation(platform::ImageOrientation orientation);

private:
    zbar::zbar_image_t* image_;
};

class QRCVImage : public QRImage {
public:
    QRCVImage() = default;

    std::shared_ptr<platform::PixelBuffer> pixelBuffer() const;
    void setPixelBuffer(std::shared_ptr<platform::PixelBuffer> buffer);
    // The converted bytes (R, G, B per pixel, rows packed); empty until
    // converted and when the buffer could not be converted.
    std::vector<uint8_t> rgbBuffer() const;
    // Converts the camera buffer once; later calls return at once.
    void waitUntilConverted();
    // The conversion itself: BT.601 video range in 12-bit fixed point.
    void convertCVtoRGB();

    std::shared_ptr<platform::Image> UIImageWithOrientation(platform::ImageOrientation orientation) override;

private:
    mutable std::mutex mutex_;  // guards every member below; held through a conversion
    std::shared_ptr<platform::PixelBuffer> pixelBuffer_;
    std::vector<uint8_t> rgb_;
    size_t rgbWidth_ = 0, rgbHeight_ = 0;
    bool converted_ = false;
};
