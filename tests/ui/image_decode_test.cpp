// Pictures from servers, photo files and the camera: every PNG pixel format
// comes out as 8-bit RGBA, and hostile files are refused (or read) without
// the decoder ever holding much more than the picture itself.
#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/ui/image.h"
#include "tests/support/allocation_meter.h"

using platform::Image;

namespace {

struct PngSpec {
    int width, height, colorType, bitDepth;
    std::vector<uint8_t> rows;  // packed rows as the file holds them
    std::vector<png_color> palette = {};
    std::vector<uint8_t> transparency = {};
    bool interlaced = false;
};

void appendBytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

std::vector<uint8_t> writePng(const PngSpec& s) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.transparency.empty())
        png_set_tRNS(png, info, s.transparency.data(), static_cast<int>(s.transparency.size()), nullptr);
    png_write_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows;
    for (int y = 0; y < s.height; ++y) rows.push_back(const_cast<png_bytep>(s.rows.data() + y * rowBytes));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> seed(const std::string& name) {
    const char* root = std::getenv("CORVANE_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/fuzz/seeds/fuzz_ui_image/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(ImageDecode, EveryPngFormatBecomesRgba) {
    struct Case {
        const char* what;
        PngSpec spec;
        std::vector<uint8_t> rgba;
    } cases[] = {
        {"grey", {2, 1, PNG_COLOR_TYPE_GRAY, 8, {0x10, 0xF0}}, {0x10, 0x10, 0x10, 255, 0xF0, 0xF0, 0xF0, 255}},
        {"1-bit grey", {2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x80}}, {255, 255, 255, 255, 0, 0, 0, 255}},
        {"grey and alpha",
         {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x20, 0x80, 0x40, 0xFF}},
         {0x20, 0x20, 0x20, 0x80, 0x40, 0x40, 0x40, 0xFF}},
        {"palette with a transparent entry",
         {2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x10}, {{1, 2, 3}, {4, 5, 6}}, {0}},
         {4, 5, 6, 255, 1, 2, 3, 0}},
        {"16-bit RGB", {1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}, {0x12, 0x56, 0x9A, 255}},
        {"interlaced RGBA",
         {3,
          2,
          PNG_COLOR_TYPE_RGBA,
          8,
          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
          {},
          {},
          true},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = Image::fromData(writePng(c.spec));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixelWidth(), c.spec.width);
        EXPECT_EQ(image->pixelHeight(), c.spec.height);
        EXPECT_EQ(image->pixels(), c.rgba);
    }
}

TEST(ImageDecode, PictureBombsAreRefusedOrReadWithinABound) {
    if (!testsupport::AllocationMeter::available()) GTEST_SKIP() << "the heap meter needs a sanitizer build";
    struct Case {
        const char* file;
        bool decodes;
    } cases[] = {
        // Progressive JPEGs of a few hundred bytes declaring 65500 x 65500 and 20000 x 20000:
        // refused by the size their header declares.
        {"jpeg_progressive_65500", false},
        {"jpeg_progressive_20000", false},
        // 10000 x 10000 CMYK is within the pixel cap, but its coefficients are not within libjpeg's memory cap.
        {"jpeg_progressive_cmyk_10000", false},
        // A text chunk declaring almost 2 GiB in a file of 56 bytes.
        {"png_text_declared_2g", false},
        // A compressed text chunk inflating to 32 MiB before a 1 x 1 picture: the text is skipped.
        {"png_ztxt_32m", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = seed(c.file);
        ASSERT_FALSE(bytes.empty());
        testsupport::AllocationMeter meter;
        const auto image = Image::fromData(bytes);
        EXPECT_EQ(image != nullptr, c.decodes);
        EXPECT_LT(meter.peakBytes(), 8u << 20);
    }
}
