// Pictures from servers, photo files and the camera: every PNG pixel format
// comes out as 8-bit RGBA, and hostile files are refused (or read) without
// the decoder ever holding much more than the picture itself.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include <gtest/gtest.h>

#include <csetjmp>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/ui/image.h"
#include "tests/support/allocation_meter.h"
#include "tests/support/hostile_pictures.h"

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

// A progressive JPEG as an encoder writes one (libjpeg's own scan script):
// the left half red, the right half blue.
std::vector<uint8_t> progressiveJpeg(int width, int height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[x * 3] = x < width / 2 ? 255 : 0;
        row[x * 3 + 2] = x < width / 2 ? 0 : 255;
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rp = row.data();
        jpeg_write_scanlines(&cinfo, &rp, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// RGBA rows of `width` x `height`, each pixel made by `pixel(x, y)`.
template <typename F>
std::vector<uint8_t> rgbaRows(int width, int height, F pixel) {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::array<uint8_t, 4> p = pixel(x, y);
            out.insert(out.end(), p.begin(), p.end());
        }
    return out;
}

std::array<int, 4> pixelAt(const Image& image, int x, int y) {
    const uint8_t* p = &image.pixels()[(static_cast<size_t>(y) * image.pixelWidth() + x) * 4];
    return {p[0], p[1], p[2], p[3]};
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

TEST(ImageDecode, JpegScansAreBoundedByTheWorkTheyAsk) {
    using testsupport::jpegWithEmptyScans;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool decodes;
    } cases[] = {
        {"an encoder's progressive picture", progressiveJpeg(1500, 1000), true},
        {"10 empty scans over 4000 x 4000", jpegWithEmptyScans(4000, 4000, 10), true},
        {"900 empty scans over 256 x 256", jpegWithEmptyScans(256, 256, 900), true},
        // A few KB asking libjpeg to go over 250,000 blocks 704 times.
        {"704 empty scans over 4000 x 4000", jpegWithEmptyScans(4000, 4000, 704), false},
        {"1001 empty scans over 8 x 8", jpegWithEmptyScans(8, 8, 1001), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.bytes.size(), 200u << 10);
        const auto image = Image::fromDataCovering(c.bytes, 100, 100);
        EXPECT_EQ(image != nullptr, c.decodes);
    }
}

TEST(ImageDecode, CutPicturesReducedForABoxLeaveNothingBehind) {
    // The decoders' errors long-jump out of the rows being read; a picture cut
    // in its rows while being reduced must free everything the reduction holds.
    if (!testsupport::AllocationMeter::available()) GTEST_SKIP() << "the heap meter needs a sanitizer build";
    const auto rows = rgbaRows(1000, 800, [](int x, int y) -> std::array<uint8_t, 4> {
        return {uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t(x ^ y), 255};
    });
    const auto png = writePng({1000, 800, PNG_COLOR_TYPE_RGBA, 8, rows});
    const auto jpeg = platform::imageJPEGRepresentation(*Image::fromPixels(1000, 800, rows), 0.9);
    ASSERT_TRUE(jpeg);
    for (const auto* whole : {&png, &*jpeg}) {
        SCOPED_TRACE(whole == &png ? "png" : "jpeg");
        const std::vector<uint8_t> cut(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(whole->size() / 2));
        testsupport::AllocationMeter meter;
        {
            const auto image = Image::fromDataCovering(cut, 50, 50);
            // A JPEG cut short is read to its end as grey; a PNG is refused. Either way nothing stays.
            if (whole == &png) {
                EXPECT_FALSE(image);
            }
        }
        EXPECT_LE(meter.heldBytes(), 0);
    }
}

TEST(ImageDecode, PicturesDecodedForABoxAreReducedWhileTheyAreRead) {
    const bool metered = testsupport::AllocationMeter::available();
    // 1600 x 1200 held whole would be 7.7 MB; reduced as it is read, it never is.
    const auto jpeg = platform::imageJPEGRepresentation(
        *Image::fromPixels(1600, 1200,
                           rgbaRows(1600, 1200,
                                    [](int x, int) -> std::array<uint8_t, 4> {
                                        return {uint8_t(x < 800 ? 255 : 0), 0, uint8_t(x < 800 ? 0 : 255), 255};
                                    })),
        0.9);
    ASSERT_TRUE(jpeg);
    for (const auto& bytes : {*jpeg, progressiveJpeg(1600, 1200)}) {
        testsupport::AllocationMeter meter;
        const auto image = Image::fromDataCovering(bytes, 80, 80);
        ASSERT_TRUE(image);
        // The smallest size covering the box, aspect kept.
        EXPECT_EQ(image->pixelWidth(), 107);
        EXPECT_EQ(image->pixelHeight(), 80);
        const auto left = pixelAt(*image, 10, 40), right = pixelAt(*image, 96, 40);
        EXPECT_GT(left[0], 220);
        EXPECT_LT(left[2], 35);
        EXPECT_LT(right[0], 35);
        EXPECT_GT(right[2], 220);
        if (metered && bytes == *jpeg) {
            EXPECT_LT(meter.peakBytes(), 1u << 20);
        }
    }

    // PNGs: rows are reduced as they come, or after the last pass when interlaced; both the same.
    auto stripes = rgbaRows(1000, 800, [](int x, int y) -> std::array<uint8_t, 4> {
        return {uint8_t(x * 255 / 999), uint8_t(y * 255 / 799), 0x40, 255};
    });
    PngSpec plain{1000, 800, PNG_COLOR_TYPE_RGBA, 8, stripes};
    PngSpec interlaced = plain;
    interlaced.interlaced = true;
    std::shared_ptr<Image> reduced[2];
    for (int i = 0; i < 2; ++i) {
        const auto bytes = writePng(i ? interlaced : plain);
        testsupport::AllocationMeter meter;
        reduced[i] = Image::fromDataCovering(bytes, 50, 50);
        ASSERT_TRUE(reduced[i]);
        EXPECT_EQ(reduced[i]->pixelWidth(), 63);
        EXPECT_EQ(reduced[i]->pixelHeight(), 50);
        if (metered && i == 0) {
            EXPECT_LT(meter.peakBytes(), 1u << 20);
        }
    }
    EXPECT_EQ(reduced[0]->pixels(), reduced[1]->pixels());
    EXPECT_LT(pixelAt(*reduced[0], 0, 0)[0], 12);
    EXPECT_GT(pixelAt(*reduced[0], 62, 49)[0], 243);
    EXPECT_GT(pixelAt(*reduced[0], 62, 49)[1], 243);

    // Transparent pixels lend no colour: white beside clear black stays white, half covered.
    const auto checks =
        writePng({4, 4, PNG_COLOR_TYPE_RGBA, 8, rgbaRows(4, 4, [](int x, int) -> std::array<uint8_t, 4> {
                      return x % 2 ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{0, 0, 0, 0};
                  })});
    const auto one = Image::fromDataCovering(checks, 1, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(pixelAt(*one, 0, 0), (std::array<int, 4>{255, 255, 255, 128}));

    // A picture smaller than its box is never enlarged.
    const auto small = Image::fromDataCovering(writePng({2, 1, PNG_COLOR_TYPE_GRAY, 8, {0x10, 0xF0}}), 100, 100);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelWidth(), 2);
    EXPECT_EQ(small->pixelHeight(), 1);
}
