// PNG decoding (tables of images made with libpng's writer), BMP files, and the
// drawing object classes with the window surface.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "gfx_test_util.h"
#include "map/engine/runtime/graphics/image_decode.h"
#include "map/engine/runtime/graphics/vdc.h"
#include "platform/foundation/notification_center.h"
#include "tests/support/allocation_meter.h"
#include "tests/support/scratch_folder.h"

using namespace mapengine;
using gfxtest::PngSpec;
using gfxtest::WritePng;

namespace {

class ImageTest : public gfxtest::EngineTest {
protected:
    // The temporary stream is closed at the end of its statement, so the bytes are on disk before
    // the path is returned. Opening truncates, so a test may reuse one name for several files.
    CVString WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir_.file(name);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return CVString(path.c_str());
    }
    testsupport::ScratchFolder dir_{"map-graphics-files"};
};

// Assembles pixel i from bytes stored blue, green, red, alpha: 32 64 C8 FF in hexadecimal gives
// 0xFFC86432. The last byte is widened to unsigned first, since shifting an int of 255 by 24 would
// reach the sign bit.
std::uint32_t Px(const std::uint8_t* buf, int i) {
    const std::uint8_t* p = buf + 4 * i;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

struct PngCase {
    const char* what;
    PngSpec spec;
    std::vector<std::uint32_t> pixels;  // expected, first row (empty: decoding fails)
    // When empty, the decoder's output must end right after the colour pixels; otherwise one alpha
    // byte per pixel follows them.
    std::vector<std::uint8_t> alpha;    // expected alpha plane of the first row
};

PngSpec Spec(int w, int h, int colorType, int depth, std::vector<std::uint8_t> rows, std::vector<std::uint8_t> pal = {},
             bool interlaced = false) {
    PngSpec s;
    s.width = w;
    s.height = h;
    s.colorType = colorType;
    s.bitDepth = depth;
    s.rows = std::move(rows);
    s.palette = std::move(pal);
    s.interlaced = interlaced;
    return s;
}

// Low-depth greys are expected to be scaled to the full 0..255 range: 0b1101 at two bits holds the
// values 3 and 1, which become 255 and 85 (0x55). At four bits, 0x1F holds 1 and 15, which become
// 0x11 and 0xFF. Colours stay as stored even where alpha is 0, because alpha is reported in its
// own plane.
TEST_F(ImageTest, PngTable) {
    const std::vector<PngCase> cases = {
        {"grey 1", Spec(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0b10100000}), {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}, {}},
        {"grey 2, value 3 is white", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 2, {0b11010000}), {0xFFFFFFFF, 0xFF555555}, {}},
        {"grey 4", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 4, {0x1F}), {0xFF111111, 0xFFFFFFFF}, {}},
        {"grey 8", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 8, {0x12, 0xEE}), {0xFF121212, 0xFFEEEEEE}, {}},
        {"grey 16 keeps the high byte", Spec(1, 1, PNG_COLOR_TYPE_GRAY, 16, {0xAB, 0xCD}), {0xFFABABAB}, {}},
        {"grey+alpha 8 drops the alpha", Spec(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x40, 0x10}), {0xFF404040}, {}},
        {"palette 8",
         Spec(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {10, 20, 30, 200, 100, 50}),
         {0xFFC86432, 0xFF0A141E},
         {}},
        {"palette 4, index beyond the palette takes the last entry",
         Spec(2, 1, PNG_COLOR_TYPE_PALETTE, 4, {0x0F}, {10, 20, 30, 200, 100, 50}),
         {0xFF0A141E, 0xFFC86432},
         {}},
        {"rgb", Spec(1, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3}), {0xFF010203}, {}},
        {"rgba", Spec(2, 1, PNG_COLOR_TYPE_RGBA, 8, {1, 2, 3, 0, 4, 5, 6, 200}), {0xFF010203, 0xFF040506}, {0, 200}},
        {"grey+alpha 16 takes high bytes",
         Spec(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {0x80, 1, 0x7F, 2}),
         {0xFF808080},
         {0x7F}},
        {"rgb 16 fails", Spec(1, 1, PNG_COLOR_TYPE_RGB, 16, std::vector<std::uint8_t>(6, 0)), {}, {}},
        {"rgba 16 fails", Spec(1, 1, PNG_COLOR_TYPE_RGBA, 16, std::vector<std::uint8_t>(8, 0)), {}, {}},
        {"interlaced grey 4 fails", Spec(2, 1, PNG_COLOR_TYPE_GRAY, 4, {0x1F}, {}, true), {}, {}},
    };
    for (const PngCase& c : cases) {
        const auto png = WritePng(c.spec);
        ASSERT_FALSE(png.empty()) << c.what;
        int size = static_cast<int>(png.size());
        // The size works both ways: it goes in as the length of the PNG and comes back as the
        // length of the output.
        std::uint8_t* out = DecodePngTile(png.data(), &size);
        if (c.pixels.empty()) {
            EXPECT_EQ(out, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(out, nullptr) << c.what;
        const int n = c.spec.width * c.spec.height;
        // Four bytes a pixel, plus one more where an alpha plane is expected: the 2 x 1 rgba case
        // gives 8 + 2 = 10. Comparing the size also proves that the other formats carry no plane.
        EXPECT_EQ(size, n * 4 + (c.alpha.empty() ? 0 : n)) << c.what;
        for (std::size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(Px(out, static_cast<int>(i)), c.pixels[i]) << c.what << " px " << i;
        for (std::size_t i = 0; i < c.alpha.size(); ++i) EXPECT_EQ(out[n * 4 + i], c.alpha[i]) << c.what;
        EngineFree(out);
    }
}

// The 99 values 0 to 98 all fit in a byte and differ, so a pixel put down by the wrong pass shows
// up at its index. Neither side is a multiple of 8, so the interlace pattern is cut off at the
// right and bottom edges.
TEST_F(ImageTest, InterlacedPngPlacesEveryPass) {
    // 11 x 9 grey 8 image with a distinct value per pixel, written interlaced.
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 11; ++x) rows.push_back(static_cast<std::uint8_t>(y * 11 + x));
    const auto png = WritePng(Spec(11, 9, PNG_COLOR_TYPE_GRAY, 8, rows, {}, true));
    int size = static_cast<int>(png.size());
    std::uint8_t* out = DecodePngTile(png.data(), &size);
    ASSERT_NE(out, nullptr);
    // Grey has equal channels, so comparing the lowest byte is enough.
    for (int i = 0; i < 99; ++i) EXPECT_EQ(Px(out, i) & 0xFF, static_cast<std::uint32_t>(i)) << i;
    EngineFree(out);
    // A palette image interlaced as well.
    const auto pal =
        WritePng(Spec(3, 3, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 0, 1, 0, 1, 0, 1, 0}, {0, 0, 0, 9, 8, 7}, true));
    size = static_cast<int>(pal.size());
    out = DecodePngTile(pal.data(), &size);
    ASSERT_NE(out, nullptr);
    // Index 4 is the centre pixel, palette entry 0; index 5, to its right, is entry 1 with the
    // colour 9, 8, 7.
    EXPECT_EQ(Px(out, 4), 0xFF000000u);
    EXPECT_EQ(Px(out, 5), 0xFF090807u);
    EngineFree(out);
}

TEST_F(ImageTest, TruncatedHugeAndGarbagePngsFail) {
    std::vector<std::uint8_t> rows(64 * 64 * 3);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(i * 7);
    const auto png = WritePng(Spec(64, 64, PNG_COLOR_TYPE_RGB, 8, rows));
    // The cuts fall at different depths. Dropping 13 bytes removes the 12-byte IEND chunk and the
    // last checksum byte before it; 40 ends inside the chunk header that follows IHDR, which
    // itself ends at 33; 9 leaves the signature and one byte.
    for (std::size_t cut : {png.size() - 13, png.size() / 2, std::size_t{40}, std::size_t{9}}) {
        // An exact-size copy: ASan catches any read past the data.
        std::vector<std::uint8_t> part(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(cut));
        int size = static_cast<int>(part.size());
        EXPECT_EQ(DecodePngTile(part.data(), &size), nullptr) << cut;
    }
    // A header declaring 100000 x 100000 pixels is refused before any pixel memory.
    PngSpec big = Spec(1, 1, PNG_COLOR_TYPE_GRAY, 8, {0});
    auto huge = WritePng(big);
    // Both numbers are big-endian: 0x000186A0 is 100000. They start at offset 16, after the 8-byte
    // signature and the length and type of IHDR.
    const std::uint8_t dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    std::copy(dims, dims + 8, huge.begin() + 16);
    // The checksum covers the chunk type and its 13 data bytes, 17 from offset 12, and is stored
    // at offset 29. Without renewing it, the file could be refused for a bad checksum and the size
    // limit would go untested.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), huge.data() + 12, 17));
    for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    int size = static_cast<int>(huge.size());
    EXPECT_EQ(DecodePngTile(huge.data(), &size), nullptr);
    std::vector<std::uint8_t> garbage(100, 0x55);
    size = 100;
    EXPECT_EQ(DecodePngTile(garbage.data(), &size), nullptr);
    EXPECT_EQ(DecodePngTile(nullptr, &size), nullptr);
    EXPECT_EQ(DecodePngTile(png.data(), nullptr), nullptr);
}

// Feeds each seed to both PNG entry points and bounds the heap they use, so a chunk's declared or
// inflated size must not drive allocation. The last case must still decode, which rules out
// passing by refusing every large text chunk.
TEST_F(ImageTest, PngChunkBombsAreReadWithinABound) {
    if (!testsupport::AllocationMeter::available()) GTEST_SKIP() << "the heap meter needs a sanitizer build";
    struct Case {
        const char* file;
        bool decodes;
    } cases[] = {
        {"png_text_declared_2g", false},     // a text chunk declaring almost 2 GiB in 56 bytes
        {"png_unknown_declared_2g", false},  // the same with a chunk of a kind libpng does not know
        {"png_ztxt_32m", true},              // a text chunk inflating to 32 MiB before a 1 x 1 picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The fuzzer's seed: one byte that picks the decoder, then the file.
        const char* root = std::getenv("CORVANE_SOURCE_DIR");
        std::ifstream in(std::string(root ? root : ".") + "/fuzz/seeds/fuzz_image_decode/" + c.file, std::ios::binary);
        std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A seed that cannot be opened reads as empty. Without this check it would fail to decode
        // and so satisfy the cases that expect failure.
        ASSERT_GT(png.size(), 1u);
        png.erase(png.begin());
        testsupport::AllocationMeter meter;
        int size = static_cast<int>(png.size());
        std::uint8_t* pixels = DecodePngTile(png.data(), &size);
        EXPECT_EQ(pixels != nullptr, c.decodes);
        EngineFree(pixels);
        // Set again because the first decoder may have stored its output size here.
        size = static_cast<int>(png.size());
        tagSoftBitmap* bitmap = DecodePngToSoftBitmap(png.data(), &size);
        EXPECT_EQ(bitmap != nullptr, c.decodes);
        if (bitmap) DeleteSoftBitmap(bitmap);
        // The limit is 8 MiB, a quarter of what the compressed text inflates to, and it covers
        // both decoders since the meter spans the two calls.
        EXPECT_LT(meter.peakBytes(), 8u << 20);
    }
}

// Follows alpha from file to screen: a PNG with alpha gives the bitmap an alpha plane and BitBlt
// blends with it, while one without has no plane and its pixels are copied. The white source pixel
// has alpha 0, so any change to the black target would show.
TEST_F(ImageTest, RgbaPngBlendsAndRgbPngCopies) {
    const auto rgba = WritePng(Spec(1, 1, PNG_COLOR_TYPE_RGBA, 8, {255, 255, 255, 0}));
    const auto rgb = WritePng(Spec(1, 1, PNG_COLOR_TYPE_RGB, 8, {10, 20, 30}));
    CVBitmap a, b;
    ASSERT_EQ(a.LoadPng(WriteFile("a.png", rgba)), 1);
    ASSERT_EQ(b.LoadPng(WriteFile("b.png", rgb)), 1);
    EXPECT_EQ(a.LoadPng(WriteFile("a.png", rgba)), 0);  // a handle is held
    ASSERT_NE(a.GetHandle()->alpha, nullptr);
    EXPECT_EQ(b.GetHandle()->alpha, nullptr);
    gfxtest::Canvas c(2, 1, 0xFF000000);
    CVDC dc;
    ASSERT_EQ(dc.Attach(c.dc), 1);
    dc.BitBlt(0, 0, 1, 1, a.GetHandle(), 0, 0);
    dc.BitBlt(1, 0, 1, 1, b.GetHandle(), 0, 0);
    EXPECT_EQ(c.At(0, 0), 0xFF000000u);  // alpha 0: untouched
    EXPECT_EQ(c.At(1, 0), 0xFF0A141Eu);
    EXPECT_EQ(dc.DeleteDC(), 0);  // attached: only forgotten
    CVBitmap missing;
    EXPECT_EQ(missing.LoadPng(CVString(dir_.file("none.png").c_str())), 0);
    // Thirty bytes reach just one byte into the IHDR checksum, so the file opens but its header is
    // incomplete.
    EXPECT_EQ(missing.LoadPng(WriteFile("trunc.png", std::vector<std::uint8_t>(rgb.begin(), rgb.begin() + 30))), 0);
}

// Builds a 14-byte file header and a 40-byte info header, then appends the rows unchanged. Numbers
// are little-endian, so a width of -2 is stored as 0xFFFFFFFE. Callers supply row padding
// themselves, and the rows need not match the declared size, which is how the damaged files are
// made.
std::vector<std::uint8_t> BmpFile(const char magic[2], int bpp, int w, int h, const std::vector<std::uint8_t>& rows) {
    // The header, then the pixels in place behind it.
    std::vector<std::uint8_t> f(54 + rows.size(), 0);
    f[0] = static_cast<std::uint8_t>(magic[0]);
    f[1] = static_cast<std::uint8_t>(magic[1]);
    auto put32 = [&](int off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(2, static_cast<std::uint32_t>(54 + rows.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(w));
    put32(22, static_cast<std::uint32_t>(h));
    f[26] = 1;
    f[28] = static_cast<std::uint8_t>(bpp);
    f[29] = static_cast<std::uint8_t>(bpp >> 8);
    std::copy(rows.begin(), rows.end(), f.begin() + 54);
    return f;
}

TEST_F(ImageTest, BmpFiles) {
    // 32-bit, 2 x 2: file rows bottom-up.
    const std::vector<std::uint8_t> rows = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
    CVBitmap ok;
    ASSERT_EQ(ok.LoadBmp(WriteFile("ok.bmp", BmpFile("BM", 32, 2, 2, rows))), 1);
    EXPECT_EQ(ok.GetBitmapDimension().cx, 2);
    EXPECT_EQ(ok.GetBits()[0], 3);  // the last file row comes first
    // Byte 8 starts the second row, as two pixels of four bytes fill the first.
    EXPECT_EQ(ok.GetBits()[8], 1);
    EXPECT_NE(ok.GetBitmapInfo(), nullptr);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
    };
    // Each entry departs from a loadable file in one respect or is too short to hold a header. The
    // huge width makes a row of 4294967264 bits, beyond a signed 32-bit int, with only 16 bytes of
    // pixels behind it.
    const Case bad[] = {
        {"24-bit BM", BmpFile("BM", 24, 2, 2, std::vector<std::uint8_t>(16, 0))},
        {"BE start", BmpFile("BE", 32, 2, 2, rows)},
        {"rows cut short", BmpFile("BM", 32, 2, 2, std::vector<std::uint8_t>(rows.begin(), rows.begin() + 12))},
        {"huge width", BmpFile("BM", 32, 0x7FFFFFF, 2, rows)},
        {"negative width", BmpFile("BM", 32, -2, 2, rows)},
        {"header only", std::vector<std::uint8_t>(20, 'B')},
        {"8-bit DIB without magic", BmpFile("XX", 8, 2, 2, rows)},
        {"empty", {}},
    };
    for (const Case& c : bad) {
        CVBitmap b;
        EXPECT_EQ(b.LoadBmp(WriteFile("bad.bmp", c.file)), 0) << c.what;
        // A failed load must leave the wrapper empty, not holding a partly filled bitmap.
        EXPECT_EQ(b.GetHandle(), nullptr) << c.what;
    }
    CVBitmap dib;
    // The same 24-bit content is refused above under "BM" but loads here, so the first two bytes
    // decide which depths are accepted. Its rows take 16 bytes because 2 x 3 bytes are padded to
    // 8.
    EXPECT_EQ(dib.LoadBmp(WriteFile("dib.bmp", BmpFile("XX", 24, 2, 2, std::vector<std::uint8_t>(16, 0)))), 1);
    EXPECT_EQ(dib.GetHandle()->bitsPerPixel, 24);
}

TEST_F(ImageTest, WrappersOwnOrBorrowTheirHandles) {
    tagSoftPen* raw = CreateSoftPen(2, 0, 0);
    {
        CVPen p;
        ASSERT_EQ(p.Attach(raw), 1);
        EXPECT_EQ(p.Attach(raw), 0);
        EXPECT_EQ(p.DeleteObject(), 0);  // attached: kept
        EXPECT_EQ(p.Detach(), raw);
    }
    // Succeeds only if the wrapper left the borrowed pen alone, both in DeleteObject and when it
    // went out of scope.
    EXPECT_EQ(DeleteSoftPen(raw), 1);

    CVBitmap bm;
    ASSERT_EQ(bm.CreateBitmap(4, 3, 1, 32, nullptr), 1);
    EXPECT_EQ(bm.CreateBitmap(8, 8, 1, 32, nullptr), 0);  // keeps the old one
    EXPECT_EQ(bm.GetBitmapDimension().cx, 4);
    EXPECT_EQ(bm.Detach(), nullptr);  // owned handles are not given away

    // A context deleted before the wrappers of its selected objects: each freed once.
    {
        CVPen pen;
        CVBrush brush;
        CVFont font;
        CVBitmap target;
        const unsigned short face[] = {'F', 0};
        ASSERT_EQ(pen.CreatePen(0, 3, 0xFF112233), 1);
        ASSERT_EQ(brush.CreateSolidBrush(0xFF445566), 1);
        ASSERT_EQ(font.CreateFont(12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, face), 1);
        ASSERT_EQ(target.CreateBitmapBySize(CVSize(5, 5)), 1);
        auto* dc = new CVDC;
        ASSERT_EQ(dc->CreateCompatibleDC(), 1);
        EXPECT_EQ(dc->CreateCompatibleDC(), 0);
        // SelectObject returns the object that was selected before. Here these are the ones the
        // new context came with, and the test deletes them as it replaces them.
        DeleteSoftPen(dc->SelectObject(&pen));
        DeleteSoftBrush(dc->SelectObject(&brush));
        DeleteSoftFont(dc->SelectObject(&font));
        DeleteSoftBitmap(dc->SelectObject(&target));
        EXPECT_EQ(dc->SelectObject(static_cast<CVPen*>(nullptr)), nullptr);
        EXPECT_EQ(target.DeleteObject(), 0);  // selected: the context frees it later
        // The wrappers are still alive here and are destroyed at the end of the block, so they
        // must not free again what the context has already released.
        delete dc;
    }
    // And the other way round: wrappers first, context last.
    {
        // Declared before the pen, so the pen wrapper is destroyed first and the context last.
        CVDC dc;
        dc.CreateCompatibleDC();
        CVPen pen;
        pen.CreatePen(0, 1, 0);
        DeleteSoftPen(dc.SelectObject(&pen));
        // Unlike CreateBitmap, which refuses while a handle is held, CreatePen succeeds in
        // replacing it. The context goes on drawing with the old pen, hence the width of 1 below.
        pen.CreatePen(0, 2, 0);  // replaces (and gives up) the selected pen
        EXPECT_EQ(dc.GetSafeHdc()->pen->width, 1);
    }
}

TEST_F(ImageTest, DcForwardsDrawingCalls) {
    gfxtest::Canvas c(10, 10, 0xFF000000);
    CVDC dc;
    dc.Attach(c.dc);
    EXPECT_EQ(dc.FillSolidRect(CVRect(1, 1, 3, 3), 0xFF00FF00), 1);
    EXPECT_EQ(c.At(2, 2), 0xFF00FF00u);
    // The fill goes through the background colour, so the caller's value has to be back in place
    // afterwards.
    EXPECT_EQ(c.dc->bkColor, 0xFFFFFFFFu);  // restored
    // Snapshot to show that the text calls leave every pixel as it was.
    const auto before = c.Pixels();
    EXPECT_EQ(dc.DrawText(CVString("abc")), 0);
    EXPECT_EQ(dc.GetTextExtent(CVString("abc")).cx, 0);
    EXPECT_EQ(c.Pixels(), before);
    dc.MoveTo(0, 9);
    EXPECT_EQ(dc.LineTo(9, 9), 1);
    EXPECT_EQ(c.At(5, 9), 0xFF000000u);  // black stock pen on black
    EXPECT_EQ(dc.SetTextColor(7), 0xFF000000u);
    EXPECT_EQ(dc.GetTextColor(), 7u);
    // A borrowed context is handed back, whereas the owned bitmap in the wrapper test gives null
    // on Detach.
    EXPECT_EQ(dc.Detach(), c.dc);
}

TEST_F(ImageTest, WindowSurface) {
    int paints = 0;
    // The observer writes to a local variable through a reference and sits in the shared default
    // center, so it has to be removed before this function returns.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kNotificationMainMapPaint, nullptr, [&](const platform::Notification&) { ++paints; });
    CVWnd wnd;
    EXPECT_EQ(wnd.MoveWindow(0, 0, CVSize(10, 10)), 0);  // no view yet
    EXPECT_EQ(wnd.Invalidate(), 0);
    // Only the address is used as the view; Create refuses null and accepts this one.
    int view = 0;
    EXPECT_EQ(wnd.Create(nullptr), 0);
    ASSERT_EQ(wnd.Create(&view), 1);
    ASSERT_EQ(wnd.MoveWindow(0, 0, CVSize(320, 480)), 1);
    CVRect r;
    wnd.GetClientRect(&r);
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.bottom, 480);
    EXPECT_EQ(wnd.MoveWindow(5, 5, CVSize(100, 0)), 0);  // keeps the old bitmap
    wnd.GetClientRect(&r);
    EXPECT_EQ(r.right, 320);
    ASSERT_EQ(wnd.MoveWindow(0, 0, CVSize(640, 960)), 1);
    wnd.GetClientRect(&r);
    EXPECT_EQ(r.bottom, 960);
    EXPECT_EQ(wnd.GetDC()->FillSolidRect(CVRect(0, 0, 640, 960), 0xFF123456), 1);
    EXPECT_EQ(wnd.Invalidate(), 1);
    // Exactly one, so neither the early Invalidate without a view nor any of the moves posted a
    // paint, and this one arrived before Invalidate returned.
    EXPECT_EQ(paints, 1);

    // The map view copies the bitmap row by row: 16-bit width and height,
    // rows of exactly width x 4 bytes, blue, green, red, then an unused byte.
    const tagSoftBitmap* bitmap = wnd.GetDC()->GetSafeHdc()->bitmap;
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width, 640);
    EXPECT_EQ(bitmap->height, 960);
    EXPECT_EQ(bitmap->bitsPerPixel, 32);
    EXPECT_EQ(bitmap->stride, 640 * 4);
    // The last pixel: 959 rows of 2560 bytes plus 2556 is offset 2457596, four short of the whole
    // bitmap. Finding the fill colour there shows that it reached the far corner and that rows
    // have no padding.
    const std::uint8_t* last = bitmap->bits + 959 * 640 * 4 + 639 * 4;
    EXPECT_EQ(last[0], 0x56);
    EXPECT_EQ(last[1], 0x34);
    EXPECT_EQ(last[2], 0x12);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
