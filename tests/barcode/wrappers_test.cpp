// The image, symbol and scanner wrappers over the barcode library, with QR
// codes made by qrencode.
#include <gtest/gtest.h>
#include <zbar.h>

#include <limits>
#include <vector>

#include "barcode/qr_image.h"
#include "barcode/qr_image_scanner.h"
#include "barcode/qr_symbol.h"
#include "platform/foundation/log.h"
#include "platform/media/capture.h"
#include "tests/barcode/barcode_fixtures.h"

using barcodetest::fixture;
using platform::Rect;
using platform::Size;

namespace {

// Checks the wrappers from raw bytes to decoded text: format codes, sizes and crops, grey images
// made from pictures, scanner settings and cache, and the way back to platform pictures. A typical
// path makes a grey image from a fixture, scans it and reads the symbols from the scanner's
// results or from the image. Camera frames take another path, where a locked pixel buffer is
// converted to RGB once and then released. Many cases probe the limits, since lengths, strides and
// sizes must be checked before bytes are read.
TEST(QRImageTest, FourccTakesAtMostFourBytesLowestFirst) {
    // The first character fills the lowest byte: 'Y' is 0x59, '8' is 0x38 and each '0' is 0x30,
    // which gives 0x30303859.
    EXPECT_EQ(QRImage::fourcc("Y800"), 0x30303859u);
    EXPECT_EQ(QRImage::fourcc("CV2P"), 0x50325643u);
    // Missing characters leave their bytes at zero, and the longer text below stops after its
    // fourth character.
    EXPECT_EQ(QRImage::fourcc("AB"), 0x4241u);
    EXPECT_EQ(QRImage::fourcc("Y8000000"), 0x30303859u);
    EXPECT_EQ(QRImage::fourcc(""), 0u);
    EXPECT_EQ(QRImage::fourcc(nullptr), 0u);
}

TEST(QRImageTest, SizeAndCropRoundToWholePixelsAndCropIsClamped) {
    QRImage image;
    image.setSize({639.5, 479.4});
    EXPECT_EQ(image.size(), (Size{640, 479}));
    // Setting the size also resets the crop to the whole image, so a crop has to be set after the
    // size.
    EXPECT_EQ(image.crop(), (Rect{0, 0, 640, 479}));
    image.setCrop({10, 10, 2000, 2000});
    // The origin is kept and the sides are cut at the edge: 640 - 10 = 630 and 479 - 10 = 469.
    EXPECT_EQ(image.crop(), (Rect{10, 10, 630, 469}));
}

TEST(QRImageTest, NullLibraryObjectsGiveNoWrapper) {
    EXPECT_EQ(QRImage::withImage(nullptr), nullptr);
    EXPECT_EQ(QRSymbolSet::withSymbolSet(nullptr), nullptr);
}

// Overrides nothing, so the test sees the base class's own answers.
struct PointlessSymbol : QRSymbol {};

TEST(QRSymbolTest, SymbolWithoutLocationHasTheNullRectangle) {
    PointlessSymbol s;
    EXPECT_EQ(s.bounds(), Rect());
    EXPECT_EQ(s.data(), "");
}

TEST(QRImageTest, GreyImageOfAPictureIsScannedAndItsSymbolDescribed) {
    auto code = fixture("qr_link.png");
    ASSERT_TRUE(code);
    auto grey = QRImage::fromPicture(*code);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->format(), QRImage::fourcc("Y800"));
    EXPECT_EQ(grey->size(), (Size{132, 132}));

    QRImageScanner scanner;
    ASSERT_EQ(scanner.scanImage(*grey), 1);
    auto symbols = scanner.results()->symbols();
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0]->data(), barcodetest::kLinkText);
    EXPECT_EQ(symbols[0]->type(), zbar::ZBAR_QRCODE);
    EXPECT_EQ(symbols[0]->typeName(), "QR-Code");
    // The code's corners lie inside the 4-module quiet zone (16 pixels).
    const Rect b = symbols[0]->bounds();
    EXPECT_NEAR(b.origin.x, 16, 2);
    EXPECT_NEAR(b.origin.y, 16, 2);
    // The picture is 132 pixels wide with 16 of quiet zone on either side, which leaves 100 for
    // the code. The tolerance allows for corners located slightly off the module edges.
    EXPECT_NEAR(b.size.width, 100, 3);
    EXPECT_NEAR(b.size.height, 100, 3);
    // The symbols of the scanned image are those of the scan.
    EXPECT_EQ(grey->symbols()->count(), 1);
}

TEST(QRImageTest, GreyImageTakesTheCropAtTheWantedSize) {
    auto code = fixture("qr_link.png");
    ASSERT_TRUE(code);
    auto wide = barcodetest::onCanvas(*code, 400, 200);
    // The right half holds only white: nothing to find there.
    QRImageScanner scanner;
    // The 132-pixel code sits in the middle of the canvas, from x = (400 - 132) / 2 = 134 to 266,
    // so this crop begins just past it.
    auto right = QRImage::fromPicture(*wide, {266, 0, 134, 200}, {67, 100});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->size(), (Size{67, 100}));
    EXPECT_EQ(scanner.scanImage(*right), 0);
    // The middle, scaled up, holds the code.
    auto middle = QRImage::fromPicture(*wide, {134, 34, 132, 132}, {264, 264});
    ASSERT_TRUE(middle);
    EXPECT_EQ(scanner.scanImage(*middle), 1);
    EXPECT_EQ(QRImage::fromPicture(*wide, {0, 0, 10, 10}, {0, 5}), nullptr);
}

TEST(QRImageTest, CropsAndSizesWithoutALengthAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    auto code = fixture("qr_link.png");
    ASSERT_TRUE(code);
    struct Case {
        Rect crop;
        Size size;
    };
    // Each row spoils one thing: a NaN or infinite crop value, a NaN or infinite side of the
    // result, or a finite size far too large to allocate. All have to be refused before any
    // conversion to whole numbers.
    for (const Case& c :
         {Case{{0, 0, nan, 100}, {50, 50}}, Case{{0, 0, 100, nan}, {50, 50}}, Case{{nan, 0, 100, 100}, {50, 50}},
          Case{{-inf, 0, inf, 100}, {50, 50}}, Case{{0, 0, 100, 100}, {nan, 50}}, Case{{0, 0, 100, 100}, {50, inf}},
          Case{{0, 0, 100, 100}, {1e300, 1e300}}, Case{{0, 0, 100, 100}, {-inf, 50}}}) {
        EXPECT_EQ(QRImage::fromPicture(*code, c.crop, c.size), nullptr)
            << c.crop.origin.x << " " << c.crop.size.width << " " << c.crop.size.height << " " << c.size.width << "x"
            << c.size.height;
    }
    // A crop far outside the picture is still a crop: it shows nothing.
    auto outside = QRImage::fromPicture(*code, {1e300, -1e300, 1e300, 1e-300}, {4, 4});
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->size(), (Size{4, 4}));

    // Setters: NaN and infinities change nothing; huge sides are the largest the library holds.
    QRImage image;
    image.setSize({64, 48});
    image.setCrop({8, 8, 16, 16});
    // A valid size and crop are in place first, so an ignored call shows as no change. If one side
    // is unusable, the good one is not taken either.
    image.setSize({nan, 10});
    image.setSize({10, -inf});
    image.setCrop({nan, 0, 4, 4});
    image.setCrop({0, 0, inf, 4});
    EXPECT_EQ(image.size(), (Size{64, 48}));
    EXPECT_EQ(image.crop(), (Rect{8, 8, 16, 16}));
    image.setSize({1e20, 2});
    // 4294967295 is 2^32 - 1, the largest unsigned 32-bit value. Each side is limited on its own,
    // so the 2 stays.
    EXPECT_EQ(image.size(), (Size{4294967295.0, 2}));

    // A picture of sides whose product wraps around is refused, not sized from the wrap.
    std::vector<uint8_t> bytes(64, 0x7f);
    image.setFormat(QRImage::fourcc("RGB4"));
    image.setData(bytes.data(), bytes.size());
    // 2^31 * 2^31 pixels of 4 bytes are 2^64 bytes, which wraps to 0 in 64 bits. Checked against
    // the wrapped value, the 64 bytes would seem enough.
    image.setSize({2147483648.0, 2147483648.0});
    EXPECT_EQ(image.UIImage(), nullptr);
    // The same 64 bytes are exactly right for 4 * 4 pixels of 4 bytes, so the image is usable
    // again after the refusal.
    image.setSize({4, 4});
    auto small = image.UIImage();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelWidth(), 4);
    // The vector is declared after the image and so destroyed before it. Clearing the data first
    // leaves the image no pointer to freed bytes.
    image.setData(nullptr, 0);
}

TEST(QRImageScannerTest, CacheHoldsBackRepeatsUntilItIsEnabledAgain) {
    auto grey = QRImage::fromPicture(*fixture("qr_link.png"));
    QRImageScanner scanner;
    scanner.setEnableCache(true);
    EXPECT_FALSE(scanner.enableCache());
    int reported = 0;
    for (int i = 0; i < 12; ++i) {
        const int n = scanner.scanImage(*grey);
        // Twelve scans of the same picture add up to one report, since the cache counts a symbol
        // as new once and gives 0 otherwise.
        reported += n;
        auto results = scanner.results();
        // Filtered, a held-back symbol is not shown; unfiltered it always is.
        EXPECT_EQ(results->count(), n);
        // Unfiltered, this set shows the held-back symbol as well. The next round's results start
        // filtered again.
        results->setFilterSymbols(false);
        EXPECT_EQ(results->count(), 1);
        EXPECT_EQ(results->symbols().size(), 1u);
    }
    EXPECT_EQ(reported, 1);
    scanner.setEnableCache(true);  // flush
    for (int i = 0; i < 12; ++i) reported += scanner.scanImage(*grey);
    EXPECT_EQ(reported, 2);
}

TEST(QRImageScannerTest, ConfigurationTextSwitchesSymbologiesAndBadTextChangesNothing) {
    auto grey = QRImage::fromPicture(*fixture("qr_link.png"));
    QRImageScanner scanner;
    // An unknown option and an empty text are both refused, and the scan below shows that QR codes
    // are still enabled.
    EXPECT_FALSE(scanner.parseConfig("qrcode.no-such-option=1"));
    EXPECT_FALSE(scanner.parseConfig(""));
    EXPECT_EQ(scanner.scanImage(*grey), 1);
    EXPECT_TRUE(scanner.parseConfig("qrcode.disable"));
    EXPECT_EQ(scanner.scanImage(*grey), 0);
    scanner.setSymbology(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    EXPECT_EQ(scanner.scanImage(*grey), 1);
}

// Errors are negative, distinct from 0 for a scan that found nothing. The 64 by 64 image needs
// 4096 bytes, so both no data and half of it, 2048, must be refused before the scanner reads past
// the end.
TEST(QRImageScannerTest, ImageWithoutItsBytesIsAnErrorNotARead) {
    QRImage image;
    image.setFormat(QRImage::fourcc("Y800"));
    image.setSize({64, 64});
    QRImageScanner scanner;
    EXPECT_LT(scanner.scanImage(image), 0);
    std::vector<uint8_t> half(64 * 32, 255);
    image.setData(half.data(), half.size());
    EXPECT_LT(scanner.scanImage(image), 0);
}

// --- conversion of camera frames

std::shared_ptr<QRCVImage> cameraResult(std::shared_ptr<platform::PixelBuffer> buffer) {
    auto image = std::make_shared<QRCVImage>();
    image->setFormat(QRImage::fourcc("CV2P"));
    // The width is the length of a luminance row in bytes, padding included, so that the scanner
    // steps correctly from row to row.
    image->setSize({static_cast<double>(buffer->bytesPerRowOfPlane(0)), static_cast<double>(buffer->height())});
    // The pointer is moved last, because the line above still reads the buffer.
    image->setPixelBuffer(std::move(buffer));
    return image;
}

TEST(QRCVImageTest, VideoRangeColoursBecomeRGB) {
    struct Case {
        uint8_t y, cb, cr;
        uint8_t r, g, b;
    };
    // Luminance runs from 16 to 235 and is stretched to 0 to 255: (126 - 16) * 255 / 219 = 128.08,
    // giving 128. Chrominance of 128 means no colour. In the red row the green and blue sums fall
    // slightly below zero and are clamped to 0.
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0},
        {235, 128, 128, 255, 255, 255},
        {126, 128, 128, 128, 128, 128},
        {81, 90, 240, 254, 0, 0},
    };
    for (const auto& c : cases) {
        // One Cb and Cr pair covers the whole 2 by 2 block, so all four pixels must come out
        // alike.
        auto buffer = platform::PixelBuffer::makeNV12(2, 2, std::vector<uint8_t>(4, c.y), 2, {c.cb, c.cr}, 2);
        auto image = cameraResult(buffer);
        image->convertCVtoRGB();
        const auto rgb = image->rgbBuffer();
        ASSERT_EQ(rgb.size(), 12u);
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(rgb[p * 3], c.r) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
            EXPECT_EQ(rgb[p * 3 + 1], c.g);
            EXPECT_EQ(rgb[p * 3 + 2], c.b);
        }
        // Converted once; the camera buffer is let go and unlocked.
        EXPECT_EQ(image->pixelBuffer(), nullptr);
        EXPECT_EQ(buffer->lockCount(), 0);
    }
}

TEST(QRCVImageTest, PictureHasThePixelSizeEvenWhenRowsArePadded) {
    // 6 pixels a row in rows of 16 bytes: the picture is 6 wide, not 16.
    std::vector<uint8_t> luma(16 * 2, 235), chroma(16, 128);
    auto image = cameraResult(platform::PixelBuffer::makeNV12(6, 2, luma, 16, chroma, 16));
    auto picture = image->UIImageWithOrientation(platform::ImageOrientation::Right);
    ASSERT_TRUE(picture);
    // cameraResult gave the image a width of 16, so the 6 has to come from the pixel buffer. The
    // first byte below is 255 because luminance 235 is full white.
    EXPECT_EQ(picture->pixelWidth(), 6);
    EXPECT_EQ(picture->pixelHeight(), 2);
    EXPECT_EQ(picture->orientation(), platform::ImageOrientation::Right);
    EXPECT_EQ(picture->pixels()[0], 255);
}

TEST(QRCVImageTest, ShortChromaRowsOrAFailedLockKeepNoRGB) {
    // Four pixels a row need two chrominance pairs, 4 bytes, but these rows have 2.
    auto narrow = cameraResult(
        platform::PixelBuffer::makeNV12(4, 2, std::vector<uint8_t>(8, 100), 4, std::vector<uint8_t>(2, 128), 2));
    EXPECT_EQ(narrow->UIImage(), nullptr);
    EXPECT_TRUE(narrow->rgbBuffer().empty());

    // Three pixels a row need two whole pairs of chrominance: rows of three
    // bytes (exactly sized, so a read past them is caught) are refused, rows of four converted.
    auto odd = cameraResult(
        platform::PixelBuffer::makeNV12(3, 1, std::vector<uint8_t>(3, 100), 3, std::vector<uint8_t>(3, 128), 3));
    odd->convertCVtoRGB();
    EXPECT_TRUE(odd->rgbBuffer().empty());
    auto paired = cameraResult(
        platform::PixelBuffer::makeNV12(3, 1, std::vector<uint8_t>(3, 100), 3, std::vector<uint8_t>(4, 128), 4));
    paired->convertCVtoRGB();
    EXPECT_EQ(paired->rgbBuffer().size(), 9u);

    auto buffer = platform::PixelBuffer::makeNV12(2, 2, std::vector<uint8_t>(4, 100), 2, {128, 128}, 2);
    // Without the lock the pixel memory may not be read, so there is no picture although the
    // buffer itself is well formed.
    buffer->setLockFails(true);
    auto locked = cameraResult(buffer);
    EXPECT_EQ(locked->UIImage(), nullptr);
}

TEST(QRImageTest, OnlyRGBFormatsBecomePlatformImages) {
    platform::LogCapture log;
    auto grey = QRImage::fromPicture(*fixture("qr_link.png"));
    EXPECT_EQ(grey->UIImage(), nullptr);
    // The message gives the format both as characters and as its hexadecimal code.
    EXPECT_TRUE(log.contains("ERROR: format Y800(30303859) is unsupported"));

    const uint8_t rgb3[] = {10, 20, 30, 40, 50, 60};
    // Each pixel has four bytes, and the colours start at the second. The leading 0 must not
    // appear in the result.
    const uint8_t rgb4[] = {0, 10, 20, 30, 0, 40, 50, 60};
    // Two bytes per pixel, high byte first, with five bits per colour: 0x7c00 sets the five red
    // bits and 0x001f the five blue ones. A full 31 has to widen to 255.
    const uint8_t rgbq[] = {0x7c, 0x00, 0x00, 0x1f};  // red, blue
    struct Case {
        const char* format;
        const uint8_t* bytes;
        size_t length;
        uint8_t first[3], second[3];
    };
    const Case cases[] = {
        {"RGB3", rgb3, sizeof rgb3, {10, 20, 30}, {40, 50, 60}},
        {"RGB4", rgb4, sizeof rgb4, {10, 20, 30}, {40, 50, 60}},
        {"RGBQ", rgbq, sizeof rgbq, {255, 0, 0}, {0, 0, 255}},
    };
    for (const auto& c : cases) {
        QRImage image;
        image.setFormat(QRImage::fourcc(c.format));
        image.setSize({2, 1});
        image.setData(c.bytes, c.length);
        auto picture = image.UIImage();
        ASSERT_TRUE(picture) << c.format;
        const auto& px = picture->pixels();
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(px[k], c.first[k]) << c.format;
            // The platform picture uses four bytes per pixel, so the second pixel starts at index
            // 4 whatever the source format was.
            EXPECT_EQ(px[4 + k], c.second[k]) << c.format;
        }
    }
}

}  // namespace
