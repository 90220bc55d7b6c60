// Bitmaps, the drawing context's objects and the block operations.
#include <algorithm>
#include <cstring>

#include "gfx_test_util.h"

using namespace mapengine;
using gfxtest::Canvas;

namespace {

class SoftDcTest : public gfxtest::EngineTest {};

const unsigned short kFace[] = {'X', 0};

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }

// Everything outside [x0, x1) x [y0, y1) must still be `fill`.
void ExpectUntouchedOutside(const Canvas& c, int x0, int y0, int x1, int y1, std::uint32_t fill) {
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const bool outside = x < x0 || x >= x1 || y < y0 || y >= y1;
            if (outside) {
                ASSERT_EQ(c.At(x, y), fill) << "(" << x << ", " << y << ")";
            }
        }
}

TEST_F(SoftDcTest, CreateSoftBitmapIsAlways32BitsWithInfoBlock) {
    tagSoftBitmap* bm = CreateSoftBitmap(3, 2, 16, nullptr);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->bitsPerPixel, 32);
    EXPECT_EQ(bm->stride, 12);
    EXPECT_EQ(bm->shareCount, 1);
    EXPECT_EQ(bm->alpha, nullptr);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(bm->bits[i], 0);
    std::uint8_t info[44];
    ASSERT_EQ(GetSoftBitmapInfo(bm, info), 1);
    EXPECT_EQ(Le32(info), 40u);
    EXPECT_EQ(Le32(info + 4), 3u);
    EXPECT_EQ(Le32(info + 8), 2u);  // positive although rows are stored top first
    EXPECT_EQ(info[14], 32);
    EXPECT_EQ(Le32(info + 20), 24u);
    EXPECT_EQ(DeleteSoftBitmap(bm), 1);
    EXPECT_EQ(CreateSoftBitmap(0, 5, 32, nullptr), nullptr);
    EXPECT_EQ(CreateSoftBitmap(5, -1, 32, nullptr), nullptr);
    // A 32-bit row of 16384 pixels no longer fits the 16-bit stride: refused, not wrapped.
    EXPECT_EQ(CreateSoftBitmap(16384, 1, 32, nullptr), nullptr);
    EXPECT_EQ(GetSoftBitmapInfo(nullptr, info), 0);
    EXPECT_EQ(DeleteSoftBitmap(nullptr), 0);
}

TEST_F(SoftDcTest, CreateSoftBitmapExKeepsDepthAndAlphaPlane) {
    const std::uint8_t alpha[6] = {0, 1, 2, 3, 4, 5};
    tagSoftBitmap* bm = CreateSoftBitmapEx(3, 2, 24, nullptr, alpha);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->bitsPerPixel, 24);
    EXPECT_EQ(bm->stride, 12);
    ASSERT_NE(bm->alpha, nullptr);
    EXPECT_EQ(std::memcmp(bm->alpha, alpha, 6), 0);
    DeleteSoftBitmap(bm);
}

std::vector<std::uint8_t> Dib(int w, int h, int bpp, const std::vector<std::uint8_t>& pixels) {
    // The header, then the pixels in place behind it.
    std::vector<std::uint8_t> d(40 + pixels.size(), 0);
    auto put32 = [&](int off, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) d[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(w));
    put32(8, static_cast<std::uint32_t>(h));
    d[12] = 1;
    d[14] = static_cast<std::uint8_t>(bpp);
    std::copy(pixels.begin(), pixels.end(), d.begin() + 40);
    return d;
}

TEST_F(SoftDcTest, DibRowsAreTurnedTopFirst) {
    // 24-bit, width 3: stride 12. File row 0 is the bottom row.
    std::vector<std::uint8_t> px(24, 0);
    px[0] = 0x11;   // bottom row
    px[12] = 0x22;  // top row
    auto dib = Dib(3, 2, 24, px);
    tagSoftBitmap* bm = CreateSoftBitmapFromDib(dib.data(), dib.size());
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->bitsPerPixel, 24);
    EXPECT_EQ(bm->stride, 12);
    EXPECT_EQ(bm->bits[0], 0x22);
    EXPECT_EQ(bm->bits[12], 0x11);
    DeleteSoftBitmap(bm);
}

TEST_F(SoftDcTest, Dib16BitPixelsMoveFrom555To565) {
    auto dib = Dib(1, 1, 16, {0xFF, 0x7F, 0, 0});
    tagSoftBitmap* bm = CreateSoftBitmapFromDib(dib.data(), dib.size());
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->bits[0] | (bm->bits[1] << 8), 0xFFDF);
    DeleteSoftBitmap(bm);
}

TEST_F(SoftDcTest, MalformedDibsAreRefused) {
    auto ok = Dib(2, 2, 32, std::vector<std::uint8_t>(16, 0));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> dib;
    };
    std::vector<Case> cases;
    cases.push_back({"8 bits per pixel", Dib(2, 2, 8, std::vector<std::uint8_t>(16, 0))});
    cases.push_back({"rows missing", Dib(2, 2, 32, std::vector<std::uint8_t>(15, 0))});
    auto bigHeader = ok;
    bigHeader[0] = 0xFF;
    bigHeader[1] = 0xFF;
    cases.push_back({"header size beyond the data", bigHeader});
    auto huge = ok;
    huge[6] = 0x7F;  // width ~ 8 million
    cases.push_back({"width too large", huge});
    cases.push_back({"short header", std::vector<std::uint8_t>(ok.begin(), ok.begin() + 30)});
    for (const auto& c : cases) EXPECT_EQ(CreateSoftBitmapFromDib(c.dib.data(), c.dib.size()), nullptr) << c.what;
    EXPECT_EQ(CreateSoftBitmapFromDib(nullptr, 100), nullptr);
    tagSoftBitmap* bm = CreateSoftBitmapFromDib(ok.data(), ok.size());
    EXPECT_NE(bm, nullptr);
    DeleteSoftBitmap(bm);
}

TEST_F(SoftDcTest, ContextStartsWithStockObjects) {
    CSoftDC* dc = CSoftDC::Create();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->pen->style, 0);
    EXPECT_EQ(dc->pen->width, 1);
    EXPECT_EQ(dc->pen->color, 0xFF000000u);
    EXPECT_EQ(dc->brush->color, 0xFFFFFFFFu);
    EXPECT_EQ(dc->font->height, 16);
    EXPECT_EQ(dc->bitmap->width, 1);
    EXPECT_EQ(dc->clipRight, 1);
    EXPECT_EQ(GetSoftTextColor(dc), 0xFF000000u);
    EXPECT_EQ(SetSoftBkColor(dc, 5), 0xFFFFFFFFu);
    const tagSoftPos old = SoftMoveTo(dc, 4, 5);
    EXPECT_EQ(old.x, 0);
    EXPECT_EQ(SoftMoveTo(nullptr, 1, 1).x, -1);
    EXPECT_EQ(DeleteSoftDC(dc), 1);
    EXPECT_EQ(DeleteSoftDC(nullptr), 0);
}

TEST_F(SoftDcTest, FontSizesAndFaceRule) {
    tagSoftFont* f = CreateSoftFont(0, 12, kFace);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->height, 12);
    EXPECT_EQ(f->width, 12);
    DeleteSoftFont(f);
    f = CreateSoftFont(10, 0, kFace);
    EXPECT_EQ(f->width, 10);
    DeleteSoftFont(f);
    EXPECT_EQ(CreateSoftFont(10, 10, nullptr), nullptr);
}

// Share counts and who frees what: the creator and each selecting context hold
// one reference; every path frees exactly once (ASan reports any double free).
TEST_F(SoftDcTest, SelectedObjectsAreReferenceCounted) {
    CSoftDC* dc = CSoftDC::Create();
    tagSoftPen* pen = CreateSoftPen(0, 0xFF00FF00, 0);
    EXPECT_EQ(pen->width, 1);
    tagSoftPen* stock = SelectSoftPen(dc, pen);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(pen->shareCount, 2);
    EXPECT_EQ(stock->shareCount, 1);
    EXPECT_EQ(DeleteSoftPen(stock), 1);  // the stock pen is now the caller's
    EXPECT_EQ(DeleteSoftPen(pen), 0);    // selected: kept
    EXPECT_EQ(dc->pen, pen);
    EXPECT_EQ(dc->pen->color, 0xFF00FF00u);  // still usable
    EXPECT_EQ(DeleteSoftPen(pen), 0);        // a second delete changes nothing
    EXPECT_EQ(DeleteSoftDC(dc), 1);          // frees the pen with the context

    // Context deleted first, then the creator: one free each.
    dc = CSoftDC::Create();
    tagSoftBrush* brush = CreateSoftBrush(0xFF0000FF, 0);
    DeleteSoftBrush(SelectSoftBrush(dc, brush));
    EXPECT_EQ(brush->shareCount, 2);
    DeleteSoftDC(dc);
    EXPECT_EQ(brush->shareCount, 1);
    EXPECT_EQ(DeleteSoftBrush(brush), 1);

    EXPECT_EQ(SelectSoftPen(nullptr, pen), nullptr);
    dc = CSoftDC::Create();
    EXPECT_EQ(SelectSoftBrush(dc, nullptr), nullptr);
    DeleteSoftDC(dc);
}

// The usual drawing sequence: select a new object, select the old one back,
// delete the new one, delete the context. Every object is freed once (LeakSanitizer
// reports a stock object left behind, AddressSanitizer a second free), and a late
// delete of the stock object the caller was handed changes nothing.
TEST_F(SoftDcTest, SelectingTheOldObjectBackFreesEverythingOnce) {
    auto sequence = [](auto create, auto select, auto erase, auto slot) {
        CSoftDC* dc = CSoftDC::Create();
        auto* mine = create();
        auto* old = select(dc, mine);
        ASSERT_NE(old, nullptr);
        EXPECT_EQ(select(dc, old), mine);
        EXPECT_EQ(slot(dc), old);
        EXPECT_EQ(erase(mine), 1);
        EXPECT_EQ(erase(old), 0);  // the context took its stock object back
        EXPECT_EQ(old->shareCount, 2);
        EXPECT_EQ(DeleteSoftDC(dc), 1);
    };
    static const unsigned short kFace[] = {'F', 0};
    sequence([] { return CreateSoftPen(2, 0xFF00FF00, 0); }, SelectSoftPen, DeleteSoftPen,
             [](CSoftDC* dc) { return dc->pen; });
    sequence([] { return CreateSoftBrush(0xFF0000FF, 0); }, SelectSoftBrush, DeleteSoftBrush,
             [](CSoftDC* dc) { return dc->brush; });
    sequence([] { return CreateSoftFont(12, 12, kFace); }, SelectSoftFont, DeleteSoftFont,
             [](CSoftDC* dc) { return dc->font; });
    sequence([] { return CreateSoftBitmap(4, 4, 32, nullptr); }, SelectSoftBitmap, DeleteSoftBitmap,
             [](CSoftDC* dc) { return dc->bitmap; });

    // A stock object handed to another context stays the caller's: its own context
    // does not take it back, and deleting everything frees each object once.
    CSoftDC* a = CSoftDC::Create();
    CSoftDC* b = CSoftDC::Create();
    tagSoftPen* pen = CreateSoftPen(1, 0xFF112233, 0);
    tagSoftPen* stockOfA = SelectSoftPen(a, pen);
    tagSoftPen* stockOfB = SelectSoftPen(b, stockOfA);
    EXPECT_EQ(DeleteSoftPen(stockOfA), 0);  // still selected into b
    EXPECT_EQ(DeleteSoftPen(stockOfB), 1);
    EXPECT_EQ(DeleteSoftDC(b), 1);  // frees a's old stock pen with b
    EXPECT_EQ(DeleteSoftPen(pen), 0);
    EXPECT_EQ(DeleteSoftDC(a), 1);
}

TEST_F(SoftDcTest, BitmapSelectionSetsClipAndRefusesOtherDepth) {
    CSoftDC* dc = CSoftDC::Create();
    tagSoftBitmap* bm = CreateSoftBitmap(7, 5, 32, nullptr);
    DeleteSoftBitmap(SelectSoftBitmap(dc, bm));
    EXPECT_EQ(dc->clipRight, 7);
    EXPECT_EQ(dc->clipBottom, 5);
    EXPECT_EQ(DeleteSoftBitmap(bm), 0);
    tagSoftBitmap* b24 = CreateSoftBitmapEx(2, 2, 24, nullptr, nullptr);
    EXPECT_EQ(SelectSoftBitmap(dc, b24), nullptr);
    EXPECT_EQ(dc->bitmap, bm);
    DeleteSoftBitmap(b24);
    DeleteSoftDC(dc);
}

TEST_F(SoftDcTest, FillRectCutsToTheBitmap) {
    Canvas c(6, 4, 0xFF000000);
    EXPECT_EQ(SoftFillRect(c.dc, -3, 1, 2, 9, 0x12345678), 1);
    for (int y = 1; y < 4; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(c.At(x, y), 0x12345678u);  // value stored unchanged
    ExpectUntouchedOutside(c, 0, 1, 2, 4, 0xFF000000);
    EXPECT_EQ(SoftFillRect(c.dc, 0, 0, 0, 4, 1), 1);  // right = 0: nothing drawn
    EXPECT_EQ(SoftFillRect(c.dc, 7, 0, 9, 4, 1), 0);  // left beyond the width
    EXPECT_EQ(SoftFillRect(c.dc, 0, -5, 4, -1, 1), 0);
    ExpectUntouchedOutside(c, 0, 1, 2, 4, 0xFF000000);
}

TEST_F(SoftDcTest, BitBltCopiesTheClippedRegionOnly) {
    const std::uint32_t fill = 0xFFABCDEF;
    tagSoftBitmap* src = CreateSoftBitmap(4, 4, 32, nullptr);
    auto* sp = reinterpret_cast<std::uint32_t*>(src->bits);
    for (int i = 0; i < 16; ++i) sp[i] = 0xFF000000u | static_cast<std::uint32_t>(i);
    struct Case {
        int x, y, w, h, sx, sy;
        int rx0, ry0, rx1, ry1;  // expected destination region
        int srcX0, srcY0;        // source pixel copied to (rx0, ry0)
    };
    const Case cases[] = {
        {1, 1, 4, 4, 0, 0, 1, 1, 5, 5, 0, 0},    // inside
        {-2, 0, 4, 4, 0, 0, 0, 0, 2, 4, 2, 0},   // cut at the destination's left
        {3, 2, 4, 4, 0, 0, 3, 2, 6, 6, 0, 0},    // sticks out right/bottom (6 x 6 target)
        {0, 0, 4, 4, -1, -2, 1, 2, 4, 4, 0, 0},  // source cut: destination moves
        {2, 2, 9, 9, 1, 1, 2, 2, 5, 5, 1, 1},    // source ends first
    };
    for (const Case& k : cases) {
        Canvas c(6, 6, fill);
        ASSERT_EQ(SoftBitBlt(c.dc, k.x, k.y, k.w, k.h, src, k.sx, k.sy, kSoftRopCopy), 1);
        for (int y = k.ry0; y < k.ry1; ++y)
            for (int x = k.rx0; x < k.rx1; ++x)
                ASSERT_EQ(c.At(x, y), sp[(k.srcY0 + y - k.ry0) * 4 + k.srcX0 + x - k.rx0]) << x << "," << y;
        ExpectUntouchedOutside(c, k.rx0, k.ry0, k.rx1, k.ry1, fill);
    }
    Canvas c(6, 6, fill);
    EXPECT_EQ(SoftBitBlt(c.dc, 0, 0, 4, 4, src, 0, 0, 0x00EE0086), 1);  // other rop: nothing
    ExpectUntouchedOutside(c, 0, 0, 0, 0, fill);
    EXPECT_EQ(SoftBitBlt(c.dc, 7, 0, 4, 4, src, 0, 0, kSoftRopCopy), 0);
    EXPECT_EQ(SoftBitBlt(c.dc, 0, 0, 0, 4, src, 0, 0, kSoftRopCopy), 0);
    EXPECT_EQ(SoftBitBltDC(c.dc, 0, 0, 4, 4, nullptr, 0, 0, kSoftRopCopy), 0);
    DeleteSoftBitmap(src);
}

// Panning and zooming draw a window's bitmap into itself: overlapping copies
// must read every source pixel before it is overwritten.
TEST_F(SoftDcTest, CopiesWithinOneBitmap) {
    Canvas c(6, 5, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) c.Set(x, y, 0xFF000000u | static_cast<std::uint32_t>(y * 16 + x));
    const auto before = c.Pixels();
    ASSERT_EQ(SoftBitBlt(c.dc, 1, 1, 6, 5, c.bm, 0, 0, kSoftRopCopy), 1);
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 6; ++x) EXPECT_EQ(c.At(x, y), before[(y - 1) * 6 + x - 1]) << x << "," << y;
    ASSERT_EQ(SoftBitBlt(c.dc, 0, 0, 6, 5, c.bm, 2, 1, kSoftRopCopy), 1);
    EXPECT_EQ(c.At(0, 0), before[0 * 6 + 1]);  // (2, 1) after the first copy held the old (1, 0)
    Canvas z(4, 4, 0);
    for (int i = 0; i < 16; ++i) z.Set(i % 4, i / 4, 0xFF000000u + static_cast<std::uint32_t>(i));
    ASSERT_EQ(SoftStretchBlt(z.dc, 0, 0, 4, 4, z.bm, 1, 1, 2, 2, kSoftRopCopy), 1);
    EXPECT_EQ(z.At(0, 0), 0xFF000005u);
    EXPECT_EQ(z.At(3, 3), 0xFF00000Au);
    EXPECT_EQ(z.At(1, 2), 0xFF000009u);
}

TEST_F(SoftDcTest, BitBltWholeImageShortcutCopiesEverything) {
    Canvas a(5, 3, 0xFF112233), b(5, 3, 0);
    ASSERT_EQ(SoftBitBltDC(b.dc, 0, 0, 5, 3, a.dc, 0, 0, kSoftRopCopy), 1);
    EXPECT_EQ(b.Pixels(), a.Pixels());
}

TEST_F(SoftDcTest, AlphaPlaneBlendsByItsWeight) {
    const std::uint32_t srcPx[3] = {0xFF804020, 0xFF804020, 0xFFFFFFFF};
    const std::uint8_t alpha[3] = {0, 255, 128};
    tagSoftBitmap* src = CreateSoftBitmapEx(3, 1, 32, srcPx, alpha);
    Canvas c(3, 1, 0x00102030);
    ASSERT_EQ(SoftBitBlt(c.dc, 0, 0, 3, 1, src, 0, 0, kSoftRopCopy), 1);
    EXPECT_EQ(c.At(0, 0), 0x00102030u);  // alpha 0 keeps the destination
    EXPECT_EQ(c.At(1, 0), 0xFF7F3F1Fu);  // 255: source x 255/256, alpha byte 0xFF
    EXPECT_EQ(c.At(2, 0), SoftBlendPixel(0x00102030, 0xFFFFFFFF, 128));
    EXPECT_EQ(c.At(2, 0), 0xFF878F97u);
    DeleteSoftBitmap(src);
}

TEST_F(SoftDcTest, StretchBltColumnTables) {
    struct Case {
        int sw, w;
        std::vector<int> cols;
    };
    const Case cases[] = {
        {2, 5, {0, 0, 0, 1, 1}},  // odd width: the middle takes the left cursor
        {5, 2, {0, 4}},          {3, 3, {0, 1, 2}}, {4, 6, {0, 0, 1, 2, 3, 3}}, {1, 4, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        tagSoftBitmap* src = CreateSoftBitmap(k.sw, 1, 32, nullptr);
        for (int i = 0; i < k.sw; ++i) reinterpret_cast<std::uint32_t*>(src->bits)[i] = 0xFF000000u + i;
        Canvas c(k.w + 2, 3, 0xFFEEEEEE);
        ASSERT_EQ(SoftStretchBlt(c.dc, 1, 1, k.w, 1, src, 0, 0, k.sw, 1, kSoftRopCopy), 1);
        for (int x = 0; x < k.w; ++x)
            EXPECT_EQ(c.At(1 + x, 1), 0xFF000000u + k.cols[x]) << k.sw << "->" << k.w << " col " << x;
        ExpectUntouchedOutside(c, 1, 1, 1 + k.w, 2, 0xFFEEEEEE);
        DeleteSoftBitmap(src);
    }
}

TEST_F(SoftDcTest, StretchBltClipsAndStaysInside) {
    tagSoftBitmap* src = CreateSoftBitmap(8, 8, 32, nullptr);
    for (int i = 0; i < 64; ++i) reinterpret_cast<std::uint32_t*>(src->bits)[i] = 0xFF000000u + i;
    // Far beyond every side, scaled up and down: the target keeps its size and ASan watches the rest.
    const int boxes[][8] = {{-5, -5, 20, 20, 0, 0, 8, 8}, {3, 3, 20, 20, -2, -2, 8, 8}, {-30, 2, 40, 3, 1, 1, 6, 6},
                            {2, -9, 3, 40, 0, 0, 8, 8},   {0, 0, 10, 10, 4, 4, 8, 8},   {-1, -1, 3, 3, 0, 0, 16, 16},
                            {5, 5, 100, 100, 0, 0, 2, 2}};
    for (const auto& b : boxes) {
        Canvas c(10, 10, 0xFFEEEEEE);
        SoftStretchBlt(c.dc, b[0], b[1], b[2], b[3], src, b[4], b[5], b[6], b[7], kSoftRopCopy);
        for (std::uint32_t v : c.Pixels()) EXPECT_TRUE(v == 0xFFEEEEEE || (v >= 0xFF000000u && v < 0xFF000040u));
    }
    Canvas c(4, 4, 0);
    EXPECT_EQ(SoftStretchBlt(c.dc, 0, 0, 4, 4, src, 0, 0, 0, 4, kSoftRopCopy), 0);
    EXPECT_EQ(SoftStretchBlt(c.dc, 9, 9, 4, 4, src, 0, 0, 8, 8, kSoftRopCopy), 0);
    DeleteSoftBitmap(src);
}

TEST_F(SoftDcTest, StretchBltWithAlphaBlendsEvenAtZero) {
    const std::uint32_t px = 0xFF000000;
    const std::uint8_t alpha = 0;
    tagSoftBitmap* src = CreateSoftBitmapEx(1, 1, 32, &px, &alpha);
    Canvas c(2, 1, 0xFFFFFFFF);
    ASSERT_EQ(SoftStretchBlt(c.dc, 0, 0, 2, 1, src, 0, 0, 1, 1, kSoftRopCopy), 1);
    EXPECT_EQ(c.At(0, 0), 0xFFFEFEFEu);  // scaled by 255/256
    DeleteSoftBitmap(src);
}

TEST_F(SoftDcTest, SetDIBitsCopiesOrBlendsRawPixels) {
    std::vector<std::uint8_t> raw(2 * 2 * 4 + 4, 0);
    auto* px = reinterpret_cast<std::uint32_t*>(raw.data());
    px[0] = 0xFF111111;
    px[1] = 0xFF222222;
    px[2] = 0xFF333333;
    px[3] = 0xFF444444;
    tagSoftDibHeader hdr{2, 2, 32, 16};
    tagSoftBitmap* shape = CreateSoftBitmap(2, 2, 32, nullptr);
    const tagSoftDibHeader fromInfo = SoftDibHeaderFromInfo(shape->info);
    EXPECT_EQ(fromInfo.width, 2);
    EXPECT_EQ(fromInfo.bitsPerPixel, 32);
    EXPECT_EQ(fromInfo.imageSize, 16u);
    DeleteSoftBitmap(shape);
    Canvas c(3, 3, 0xFF000000);
    ASSERT_EQ(SoftSetDIBitsToDevice(c.dc, 1, 1, 2, 2, 0, 0, raw.data(), &hdr), 1);
    EXPECT_EQ(c.At(1, 1), 0xFF111111u);
    EXPECT_EQ(c.At(2, 2), 0xFF444444u);
    ExpectUntouchedOutside(c, 1, 1, 3, 3, 0xFF000000);
    // Image size covering an alpha plane: blended.
    raw[16] = 0;
    raw[17] = 255;
    raw[18] = 255;
    raw[19] = 255;
    hdr.imageSize = 20;
    Canvas d(2, 2, 0xFF000000);
    ASSERT_EQ(SoftSetDIBitsToDevice(d.dc, 0, 0, 2, 2, 0, 0, raw.data(), &hdr), 1);
    EXPECT_EQ(d.At(0, 0), 0xFF000000u);
    EXPECT_EQ(d.At(1, 0), 0xFF212121u);
    hdr.bitsPerPixel = 24;
    EXPECT_EQ(SoftSetDIBitsToDevice(d.dc, 0, 0, 2, 2, 0, 0, raw.data(), &hdr), 0);
}

}  // namespace
