// One-pixel anti-aliased lines, dotted lines, thick pens, polygons and ellipses.
#include "gfx_test_util.h"
#include "map/engine/runtime/graphics/soft_draw.h"

using namespace mapengine;
using gfxtest::Canvas;

namespace {

class DrawTest : public gfxtest::EngineTest {};

constexpr std::uint32_t kOpaqueBlack = 0xFF000000, kOpaqueWhite = 0xFFFFFFFF;

// The weight w (of 1024) a white line left on a black pixel: (w * 255) >> 10.
int LineWeight(std::uint32_t px) { return static_cast<int>(px & 0xFF); }
int W(int w) { return (w * 255) >> 10; }

void UsePen(Canvas& c, int width, std::uint32_t color, int style) {
    DeleteSoftPen(SelectSoftPen(c.dc, CreateSoftPen(width, color, style)));
    DeleteSoftPen(c.dc->pen);  // the context keeps it alive while selected
}
void UseBrush(Canvas& c, std::uint32_t color, int style) {
    DeleteSoftBrush(SelectSoftBrush(c.dc, CreateSoftBrush(color, style)));
    DeleteSoftBrush(c.dc->brush);
}

TEST_F(DrawTest, HorizontalLineSetsItsPixelsOnly) {
    Canvas c(10, 10, kOpaqueWhite);
    SoftMoveTo(c.dc, 2, 5);
    ASSERT_EQ(SoftLineTo(c.dc, 6, 5), 1);
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(c.At(x, 5), (x >= 2 && x <= 6) ? kOpaqueBlack : kOpaqueWhite) << x;
        EXPECT_EQ(c.At(x, 4), kOpaqueWhite);
        EXPECT_EQ(c.At(x, 6), kOpaqueWhite);
    }
}

TEST_F(DrawTest, SlopedLineSplitsWeightsEvenly) {
    Canvas c(8, 8, kOpaqueBlack);
    DrawAALine(c.dc, 0, 0, 4, 2, kOpaqueWhite);
    EXPECT_EQ(LineWeight(c.At(0, 0)), W(1024));
    EXPECT_EQ(LineWeight(c.At(2, 1)), W(1024));
    EXPECT_EQ(LineWeight(c.At(4, 2)), W(1024));
    EXPECT_EQ(LineWeight(c.At(1, 0)), W(512));
    EXPECT_EQ(LineWeight(c.At(1, 1)), W(512));
    EXPECT_EQ(LineWeight(c.At(3, 1)), W(512));
    EXPECT_EQ(LineWeight(c.At(3, 2)), W(512));
    EXPECT_EQ(c.At(0, 1), kOpaqueBlack);
    // Drawn from the other end the pixels are the same.
    Canvas d(8, 8, kOpaqueBlack);
    DrawAALine(d.dc, 4, 2, 0, 0, kOpaqueWhite);
    EXPECT_EQ(d.Pixels(), c.Pixels());
}

TEST_F(DrawTest, SteepAndUpwardLinesCoverEveryRow) {
    Canvas c(10, 12, kOpaqueBlack);
    DrawAALine(c.dc, 1, 10, 4, 1, kOpaqueWhite);  // y-major going up
    for (int y = 1; y <= 10; ++y) {
        int rowSum = 0;
        for (int x = 0; x < 10; ++x) rowSum += LineWeight(c.At(x, y));
        EXPECT_GE(rowSum, W(1024) - 1) << y;
    }
    EXPECT_EQ(LineWeight(c.At(1, 10)), W(1024));
    EXPECT_EQ(LineWeight(c.At(4, 1)) >= W(512), true);
}

TEST_F(DrawTest, DottedLineDrawsEveryThirdStep) {
    Canvas c(12, 3, kOpaqueBlack);
    DrawDottedAALine(c.dc, 0, 1, 9, 1, kOpaqueWhite);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(c.At(x, 1), (x % 3 == 0 && x <= 9) ? kOpaqueWhite : kOpaqueBlack) << x;
    UsePen(c, 1, kOpaqueWhite, kSoftPenDotted);
    Canvas d(12, 3, kOpaqueBlack);
    UsePen(d, 1, kOpaqueWhite, kSoftPenDotted);
    SoftDrawLine(d.dc, 0, 1, 9, 1, 255);
    EXPECT_EQ(d.Pixels(), c.Pixels());
}

TEST_F(DrawTest, LineClippingAndDegenerateLines) {
    Canvas c(10, 10, kOpaqueBlack);
    DrawAALine(c.dc, 3, 3, 3, 3, kOpaqueWhite);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(c.At(x, y), (x == 3 && y == 3) ? kOpaqueWhite : kOpaqueBlack);
    Canvas d(10, 10, kOpaqueBlack);
    DrawAALine(d.dc, -10, 5, 5, 5, kOpaqueWhite);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(d.At(x, 5), x <= 5 ? kOpaqueWhite : kOpaqueBlack) << x;
    // Far-off, nearly flat and vertical lines: no division by zero, nothing outside.
    Canvas e(10, 10, kOpaqueBlack);
    DrawAALine(e.dc, INT32_MIN, 4, INT32_MAX, 5, kOpaqueWhite);
    DrawAALine(e.dc, -3000000, 2, 3000000, 3, kOpaqueWhite);
    DrawAALine(e.dc, 7, INT32_MIN, 7, INT32_MAX, kOpaqueWhite);
    DrawAALine(e.dc, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, kOpaqueWhite);
    DrawAALine(e.dc, -50, -50, -10, -2, kOpaqueWhite);  // wholly outside
    EXPECT_EQ(e.At(7, 0), kOpaqueWhite);
    EXPECT_EQ(e.At(7, 9), kOpaqueWhite);
    EXPECT_EQ(e.At(5, 5), kOpaqueWhite);  // the 20-bit slope of a nearly flat line is 0
    EXPECT_EQ(SoftLineTo(nullptr, 1, 1), 0);
}

TEST_F(DrawTest, LineToMovesThePosition) {
    Canvas c(10, 10, kOpaqueWhite);
    ASSERT_EQ(SoftLineTo(c.dc, 7, 7), 1);
    EXPECT_EQ(c.dc->posX, 7);
    EXPECT_EQ(c.dc->posY, 7);
    c.dc->pen->width = 0;
    EXPECT_EQ(SoftDrawLine(c.dc, 0, 0, 3, 3, 255), 0);
    c.dc->pen->width = 1;
}

TEST_F(DrawTest, ThickPensDrawBandsOfTwiceTheHalfWidth) {
    for (int width : {3, 4}) {
        Canvas c(30, 20, kOpaqueBlack);
        UsePen(c, width, kOpaqueWhite, kSoftPenSolid);
        ASSERT_EQ(SoftDrawLine(c.dc, 5, 10, 25, 10, 255), 1);
        // Half width 2: rows 8..11 full in the middle of the band, rows 7 and 12 empty.
        for (int y = 6; y < 14; ++y)
            EXPECT_EQ(c.At(15, y), (y >= 8 && y < 12) ? kOpaqueWhite : kOpaqueBlack) << width << " row " << y;
        // Caps reach half a width beyond the ends.
        EXPECT_EQ(c.At(4, 10), kOpaqueWhite);
        EXPECT_EQ(c.At(2, 10), kOpaqueBlack);
    }
}

TEST_F(DrawTest, ThickPolylineJoinsAndExtremePoints) {
    Canvas c(40, 40, kOpaqueBlack);
    UsePen(c, 5, kOpaqueWhite, kSoftPenSolid);
    const tagAAPoint pts[] = {{5, 5}, {5, 5}, {30, 5}, {30, 30}, {10, 20}};
    ASSERT_EQ(SoftPolyline(c.dc, pts, 5, 255), 1);
    EXPECT_EQ(c.At(18, 5), kOpaqueWhite);
    EXPECT_EQ(c.At(30, 18), kOpaqueWhite);
    EXPECT_EQ(c.At(30, 5), kOpaqueWhite);  // the joint
    EXPECT_EQ(c.At(18, 18), kOpaqueBlack);
    const tagAAPoint far[] = {{INT32_MIN, 3}, {INT32_MAX, 4}, {20, INT32_MAX}};
    EXPECT_EQ(SoftPolyline(c.dc, far, 3, 255), 1);
    EXPECT_EQ(SoftPolyline(c.dc, pts, 1, 255), 0);
}

TEST_F(DrawTest, PolygonFillAndOutlineFollowBrushAndPen) {
    const tagAAPoint sq[] = {{2, 2}, {12, 2}, {12, 12}, {2, 12}};
    {
        Canvas c(16, 16, kOpaqueBlack);
        UseBrush(c, 0xFF00FF00, kSoftBrushNone);
        UsePen(c, 1, kOpaqueWhite, kSoftPenSolid);
        ASSERT_EQ(SoftPolygon(c.dc, sq, 4, 255), 1);  // outline only
        EXPECT_EQ(c.At(7, 2), kOpaqueWhite);
        EXPECT_EQ(c.At(7, 7), kOpaqueBlack);
    }
    {
        Canvas c(16, 16, kOpaqueBlack);
        UseBrush(c, 0xFF00FF00, kSoftBrushSolid);
        UsePen(c, 1, kOpaqueWhite, kSoftPenNone);
        ASSERT_EQ(SoftPolygon(c.dc, sq, 4, 255), 1);  // fill only
        EXPECT_EQ(c.At(7, 7), 0xFF00FF00u);
        EXPECT_EQ(c.At(2, 2), 0xFF00FF00u);
        EXPECT_EQ(c.At(12, 7), kOpaqueBlack);
    }
    {
        Canvas c(16, 16, kOpaqueBlack);
        UseBrush(c, 0xFF00FF00, kSoftBrushNone);
        UsePen(c, 1, kOpaqueWhite, kSoftPenNone);
        EXPECT_EQ(SoftPolygon(c.dc, sq, 4, 255), 0);
        EXPECT_EQ(SoftPolygon(c.dc, sq, 2, 255), 0);
    }
}

// Points far beyond the 24.8 range are clipped before the shift: the visible
// part of a huge triangle is still exactly right.
TEST_F(DrawTest, HugePolygonIsClippedBeforeTheFixedPointShift) {
    Canvas c(10, 10, kOpaqueBlack);
    UseBrush(c, kOpaqueWhite, kSoftBrushSolid);
    UsePen(c, 1, kOpaqueWhite, kSoftPenNone);
    const tagAAPoint tri[] = {{-2000000000, -5}, {2000000000, -5}, {0, 2000000000}};
    ASSERT_EQ(SoftPolygon(c.dc, tri, 3, 255), 1);
    for (std::uint32_t v : c.Pixels()) ASSERT_EQ(v, kOpaqueWhite);
    // Half of the window: the edge x = 5 runs from far above to far below.
    Canvas d(10, 10, kOpaqueBlack);
    UseBrush(d, kOpaqueWhite, kSoftBrushSolid);
    UsePen(d, 1, kOpaqueWhite, kSoftPenNone);
    const tagAAPoint half[] = {{5, INT32_MIN}, {INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}, {5, INT32_MAX}};
    ASSERT_EQ(SoftPolygon(d.dc, half, 4, 255), 1);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(d.At(x, y), x >= 5 ? kOpaqueWhite : kOpaqueBlack) << x << "," << y;
}

TEST_F(DrawTest, EllipseSizesAndPointCounts) {
    Canvas c(20, 20, kOpaqueBlack);
    UseBrush(c, kOpaqueWhite, kSoftBrushSolid);
    UsePen(c, 1, kOpaqueWhite, kSoftPenNone);
    // 4 x 4: rx = ry = 2, four points: a diamond around (10, 10).
    ASSERT_EQ(SoftEllipse(c.dc, 8, 8, 12, 12, 255), 1);
    EXPECT_EQ(c.At(9, 9), kOpaqueWhite);
    EXPECT_EQ(c.At(8, 9) & 0xFF, 127u);  // half covered by the diamond's edge
    EXPECT_EQ(c.At(8, 8), kOpaqueBlack);
    EXPECT_EQ(SoftEllipse(c.dc, 8, 8, 9, 12, 255), 0);
    EXPECT_EQ(SoftEllipse(nullptr, 0, 0, 9, 9, 255), 0);
    // A big ellipse centred far away: 500 points, clipped, nothing outside.
    Canvas d(20, 20, kOpaqueBlack);
    UseBrush(d, kOpaqueWhite, kSoftBrushSolid);
    UsePen(d, 3, 0xFFFF0000, kSoftPenSolid);
    ASSERT_EQ(SoftEllipse(d.dc, -1000, -500, 1000, 500, 255), 1);
    EXPECT_EQ(d.At(10, 10), kOpaqueWhite);
    EXPECT_EQ(SoftEllipse(d.dc, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 255), 1);
}

}  // namespace
