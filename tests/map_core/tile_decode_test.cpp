// Tile payloads: empty-tile records, PNG and JPEG kinds, short and oversized
// payloads.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "map/engine/core/tiles/tile_decode.h"
#include "tests/map_core/tile_test_util.h"
#include "tests/support/allocation_meter.h"

namespace mapengine::testing {
namespace {

using TileDecodeTest = EngineTest;

// One 256 x 256 picture at four bytes a pixel is 262144 bytes. Results that carry a further plane
// of one byte a pixel add 65536 and come to 327680, which is why the destination buffers below
// have that size.
constexpr int kPixels = 256 * 256 * 4;

TEST_F(TileDecodeTest, EmptyTileRecords) {
    std::vector<unsigned char> dest(kPixels + 65536);
    unsigned char record[kEmptyTileRecordSize];
    MakeEmptyTileRecord(record, 0);
    int length = -1;
    EXPECT_EQ(DecodeTilePayload(record, sizeof record, 9, dest.data(), static_cast<int>(dest.size()), length),
              TILE_BACKGROUND);
    EXPECT_EQ(length, 262144);
    std::uint32_t pixel;
    // The last pixel, at byte 262140, shows that the fill reached the end of the picture. Copying
    // it out with memcpy reads four bytes without casting the byte buffer to another type.
    std::memcpy(&pixel, dest.data() + kPixels - 4, 4);
    EXPECT_EQ(pixel, 0xFFF2F0EBu);
    // The same record gives another colour at level 10 than at level 9. The buffer still holds the
    // level 9 fill, so a call that wrote nothing would fail the next check.
    DecodeTilePayload(record, sizeof record, 10, dest.data(), static_cast<int>(dest.size()), length);
    std::memcpy(&pixel, dest.data(), 4);
    EXPECT_EQ(pixel, 0xFFF5F3F0u);
    MakeEmptyTileRecord(record, 1);
    EXPECT_EQ(DecodeTilePayload(record, sizeof record, 9, dest.data(), static_cast<int>(dest.size()), length),
              TILE_NO_PICTURE);
}

TEST_F(TileDecodeTest, PayloadKinds) {
    struct Case {
        const char* what;
        std::vector<unsigned char> payload;
        int result;
        int length;
    };
    std::vector<unsigned char> notPng = EncodePng(256, 256, false);
    notPng[0] = 'x';  // only bytes 1 to 3 are looked at
    // The JFIF header, then bytes that are no JPEG marker at all.
    std::vector<unsigned char> damaged = EncodeJpeg(256, 256, JCS_YCbCr);
    damaged.resize(20);
    damaged.insert(damaged.end(), 100, 0x11);
    // FF D9 is the JPEG end-of-image marker, so the payload starts and ends like a JPEG and only
    // its middle is unreadable.
    damaged.push_back(0xFF);
    damaged.push_back(0xD9);
    // TILE_FAILED marks payloads taken for a PNG or JPEG that then can't be used, TILE_INVALID
    // those not accepted as either kind. RGB and YCbCr sources give the picture alone, RGBA and
    // CMYK ones the picture and the extra plane. Both kinds of refusal must report a length of 0.
    const std::vector<Case> cases = {
        {"PNG RGB", EncodePng(256, 256, false), TILE_DECODED, kPixels},
        {"PNG RGBA", EncodePng(256, 256, true), TILE_DECODED, kPixels + 65536},
        {"PNG first byte other", notPng, TILE_FAILED, 0},  // taken as PNG, which libpng refuses
        {"PNG of another size", EncodePng(512, 256, false), TILE_FAILED, 0},
        {"PNG header only", std::vector<unsigned char>(notPng.begin(), notPng.begin() + 24), TILE_FAILED, 0},
        {"PNG of three bytes", {0x89, 'P', 'N'}, TILE_INVALID, 0},
        {"JPEG YCbCr", EncodeJpeg(256, 256, JCS_YCbCr), TILE_DECODED, kPixels},
        {"JPEG CMYK", EncodeJpeg(256, 256, JCS_CMYK), TILE_DECODED, kPixels + 65536},
        {"JPEG grey", EncodeJpeg(256, 256, JCS_GRAYSCALE), TILE_FAILED, 0},
        {"JPEG of another size", EncodeJpeg(300, 200, JCS_YCbCr), TILE_FAILED, 0},
        {"JPEG damaged", damaged, TILE_FAILED, 0},
        {"JPEG without JFIF", EncodeJpeg(256, 256, JCS_YCbCr, false), TILE_INVALID, 0},
        {"taon of four bytes", {'t', 'a', 'o', 'n'}, TILE_INVALID, 0},
        {"nothing known", std::vector<unsigned char>(40, 7), TILE_INVALID, 0},
    };
    std::vector<unsigned char> dest(kPixels + 65536);
    for (const Case& c : cases) {
        // Starting from -1 in every round proves that a refused payload has its length set to 0
        // and not merely left alone.
        int length = -1;
        EXPECT_EQ(DecodeTilePayload(c.payload.data(), static_cast<int>(c.payload.size()), 12, dest.data(),
                                    static_cast<int>(dest.size()), length),
                  c.result)
            << c.what;
        EXPECT_EQ(length, c.length) << c.what;
    }
}

TEST_F(TileDecodeTest, JpegPixelsAreOpaqueAndCmykKeepsAZeroPlane) {
    std::vector<unsigned char> cmyk = EncodeJpeg(256, 256, JCS_CMYK);
    int length = static_cast<int>(cmyk.size());
    int w = 0, h = 0, d = 0;
    // length goes in as the size of the encoded bytes and comes back as the size of the decoded
    // ones.
    unsigned char* pixels = DecodeJpegTile(cmyk.data(), length, w, h, d);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(length, 327680);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(d, 32);
    bool opaque = true;
    // Alpha is the fourth byte of each pixel, so the last index tested is 65535 * 4 + 3 = 262143,
    // the end of the picture. Folding the results into one flag gives a single failure instead of
    // thousands.
    for (int i = 0; i < 65536; ++i) opaque = opaque && pixels[i * 4 + 3] == 0xFF;
    EXPECT_TRUE(opaque);
    bool zero = true;
    for (int i = kPixels; i < length; ++i) zero = zero && pixels[i] == 0;
    EXPECT_TRUE(zero);
    EngineFree(pixels);
}

// The fuzzer's seeds for tile payloads: one byte (the level) before the payload.
std::vector<unsigned char> TileSeed(const char* name) {
    // Without the variable the seeds are looked up from the working directory, which then has to
    // be the source root.
    const char* root = std::getenv("CORVANE_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/fuzz/seeds/fuzz_tile_decode/" + name, std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The level byte is dropped because the test passes its own level. A file that can't be opened
    // gives an empty vector, which the caller must check for before decoding.
    if (!bytes.empty()) bytes.erase(bytes.begin());
    return bytes;
}

TEST_F(TileDecodeTest, PictureBombsAreRefusedOrReadWithinABound) {
    if (!testsupport::AllocationMeter::available()) GTEST_SKIP() << "the heap meter needs a sanitizer build";
    struct Case {
        const char* file;
        int result;
    } cases[] = {
        {"jpeg_progressive_65500", TILE_FAILED},  // 517 bytes declaring 65500 x 65500
        {"jpeg_progressive", TILE_DECODED},       // a cut progressive tile: what arrived is shown
        {"png_text_declared_2g", TILE_FAILED},    // a text chunk declaring almost 2 GiB
        {"png_ztxt_32m", TILE_DECODED},           // a text chunk inflating to 32 MiB is skipped
    };
    std::vector<unsigned char> dest(kPixels + 65536);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto payload = TileSeed(c.file);
        ASSERT_FALSE(payload.empty());
        int length = -1;
        // The meter is created after the payload and the destination buffer, right before the one
        // call it is meant to measure.
        testsupport::AllocationMeter meter;
        EXPECT_EQ(DecodeTilePayload(payload.data(), static_cast<int>(payload.size()), 9, dest.data(),
                                    static_cast<int>(dest.size()), length),
                  c.result);
        // The bound is 8 MiB. A 65500 x 65500 picture would need over 4 GB at just one byte a
        // pixel, and the 32 MiB text would exceed the bound if it were inflated into memory whole.
        EXPECT_LT(meter.peakBytes(), 8u << 20);
    }
}

}  // namespace
}  // namespace mapengine::testing
