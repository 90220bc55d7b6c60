// The PNG writer the generators, the tile service and the render tests share:
// what it writes reads back as the same pixels, and bad sizes write nothing.

#include "tests/support/scratch_folder.h"
#include "tools/png_writer/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The picture's pixels as RGBA bytes, or empty when libpng cannot read it.
std::vector<std::uint8_t> decodeRgba(const std::string& png, int& width, int& height) {
    png_image image{};
    // libpng's simplified reader expects a zeroed struct with this version filled in; the begin
    // call fails without it.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    // Set between begin and finish because both PNG_IMAGE_SIZE and the conversion follow it: an
    // RGB file also comes out at four bytes a pixel, with alpha 255.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, so pixel x, y starts at byte (y * width + x) *
    // 4. On failure width and height keep the caller's values.
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return px;
}

TEST(PngWriterTest, RgbAndRgbaReadBackAsWritten) {
    // The top bytes vary (0xFF, 0x00, 0x12), so one that leaked into the picture as alpha would
    // show.
    const std::vector<std::uint32_t> rgb = {0xFF102030, 0x00405060, 0x12708090, 0x00A0B0C0, 0x00D0E0F0, 0x00010203};
    int w = 0, h = 0;
    auto px = decodeRgba(pngwriter::encodeRgb(3, 2, rgb), w, h);
    ASSERT_EQ(px.size(), 3u * 2 * 4);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        // The top byte is not alpha: RGB pictures are opaque.
        const std::vector<std::uint8_t> want = {static_cast<std::uint8_t>(rgb[i] >> 16),
                                                static_cast<std::uint8_t>(rgb[i] >> 8),
                                                static_cast<std::uint8_t>(rgb[i]), 0xFF};
        EXPECT_EQ(std::vector<std::uint8_t>(px.begin() + i * 4, px.begin() + i * 4 + 4), want) << i;
    }

    // Each byte encodes its own place as y * 100 + x * 10 + c, so swapped rows, pixels or channels
    // change the values checked below.
    auto rgba = pngwriter::encode(2, 2, pngwriter::Channels::Rgba, [](int y, std::uint8_t* row) {
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c) row[x * 4 + c] = static_cast<std::uint8_t>(y * 100 + x * 10 + c);
    });
    px = decodeRgba(rgba, w, h);
    ASSERT_EQ(px.size(), 16u);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[7], 13);    // row 0, pixel 1, alpha
    EXPECT_EQ(px[12], 110);  // row 1, pixel 1, red
    EXPECT_EQ(px[15], 113);
}

TEST(PngWriterTest, BadSizesAndShortPixelsWriteNothing) {
    struct Case {
        int w, h;
        std::size_t pixels;
    };
    // The 1 << 17 case brings all 131072 pixels, so only its width can be refused; 4 x 4 with 15
    // is one pixel short of the 16 needed.
    for (const Case c : {Case{0, 4, 16}, Case{4, 0, 16}, Case{-1, 4, 16}, Case{4, -3, 16}, Case{1 << 17, 1, 1 << 17},
                         Case{1, pngwriter::kMaxSide + 1, 1}, Case{4, 4, 15}, Case{4, 4, 0}}) {
        const std::vector<std::uint32_t> px(c.pixels, 0x00FF0000);
        EXPECT_EQ(pngwriter::encodeRgb(c.w, c.h, px), "") << c.w << " x " << c.h << ", " << c.pixels << " pixels";
    }
    // A refused size must return before the row callback is called even once.
    bool filled = false;
    EXPECT_EQ(pngwriter::encode(0, 0, pngwriter::Channels::Rgba, [&](int, std::uint8_t*) { filled = true; }), "");
    EXPECT_FALSE(filled);
}

TEST(PngWriterTest, WriteFileRefusesNothingToWriteAndAFolderItCannotWriteIn) {
    const testsupport::ScratchFolder dir("png-writer");
    EXPECT_FALSE(pngwriter::writeFile(dir.file("empty.png"), ""));
    EXPECT_FALSE(pngwriter::writeFile(dir.file("no/such/folder/x.png"), "\x89PNG"));
    const std::string one = pngwriter::encodeRgb(1, 1, std::vector<std::uint32_t>{0x00123456});
    ASSERT_TRUE(pngwriter::writeFile(dir.file("one.png"), one));
    FILE* f = std::fopen(dir.file("one.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // One spare byte, so a file longer than what was written reads back longer and fails the
    // comparison.
    std::string back(one.size() + 1, '\0');
    back.resize(std::fread(back.data(), 1, back.size(), f));
    std::fclose(f);
    EXPECT_EQ(back, one);
}

}  // namespace
