// The anti-aliased polygon filler: exact cases, the winding rule, clipping,
// and coverage against a supersampled reference.
#include <cmath>
#include <random>

#include "gfx_test_util.h"

using namespace mapengine;
using gfxtest::Canvas;

namespace {

class RasterTest : public gfxtest::EngineTest {};

constexpr std::uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;

std::vector<tagAAPoint> Fixed(const std::vector<std::pair<double, double>>& poly) {
    std::vector<tagAAPoint> out;
    for (auto [x, y] : poly)
        out.push_back({static_cast<int>(std::lround(x * 256)), static_cast<int>(std::lround(y * 256))});
    return out;
}

// The weight k a white fill left on a black pixel: k = 255 stores white, else (k * 255) >> 8.
int WeightOf(std::uint32_t px) {
    if (px == kWhite) return 255;
    const int b = static_cast<int>(px & 0xFF);
    for (int k = 0; k < 255; ++k)
        if ((k * 255) >> 8 == b) return k;
    return -1;
}

TEST_F(RasterTest, TenPixelSquareFillsExactlyAHundredPixels) {
    Canvas c(16, 16, kBlack);
    const auto sq = Fixed({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    ASSERT_EQ(FillPolygonAA(c.dc, sq.data(), 4, 0x80123456, 255), 1);
    int full = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x < 10 && y < 10;
            EXPECT_EQ(c.At(x, y), inside ? 0x80123456u : kBlack) << x << "," << y;  // colour value unchanged
            full += inside;
        }
    EXPECT_EQ(full, 100);
}

TEST_F(RasterTest, HalfPixelShiftGivesHalfCoverageOnBorderColumns) {
    Canvas c(16, 12, kBlack);
    const auto sq = Fixed({{0.5, 0}, {10.5, 0}, {10.5, 10}, {0.5, 10}});
    FillPolygonAA(c.dc, sq.data(), 4, kWhite, 255);
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(WeightOf(c.At(0, y)), 128);
        EXPECT_EQ(WeightOf(c.At(10, y)), 128);
        for (int x = 1; x < 10; ++x) EXPECT_EQ(c.At(x, y), kWhite);
        EXPECT_EQ(c.At(11, y), kBlack);
    }
    EXPECT_EQ(c.At(5, 10), kBlack);
}

TEST_F(RasterTest, NonZeroWindingFillsDoublyCoveredRegion) {
    Canvas c(12, 12, kBlack);
    // The same square traced twice: winding 2 inside, still full.
    const auto twice = Fixed({{1, 1}, {9, 1}, {9, 9}, {1, 9}, {1, 1}, {9, 1}, {9, 9}, {1, 9}});
    FillPolygonAA(c.dc, twice.data(), 8, kWhite, 255);
    EXPECT_EQ(c.At(5, 5), kWhite);
    EXPECT_EQ(c.At(1, 1), kWhite);
    EXPECT_EQ(c.At(0, 0), kBlack);
    // A pentagram: its centre has winding 2 and is filled as well.
    Canvas s(40, 40, kBlack);
    std::vector<std::pair<double, double>> star;
    for (int i = 0; i < 5; ++i) {
        const double a = -M_PI / 2 + i * 4 * M_PI / 5;
        star.emplace_back(20 + 18 * std::cos(a), 20 + 18 * std::sin(a));
    }
    const auto st = Fixed(star);
    FillPolygonAA(s.dc, st.data(), 5, kWhite, 255);
    EXPECT_EQ(s.At(20, 20), kWhite);
}

TEST_F(RasterTest, LeftBorderCoverageAndClipping) {
    // A square from x = -5.5 to 4.5: column 3 full, column 4 half, nothing outside.
    Canvas c(8, 8, kBlack);
    const auto sq = Fixed({{-5.5, 1}, {4.5, 1}, {4.5, 5}, {-5.5, 5}});
    ASSERT_EQ(FillPolygonAA(c.dc, sq.data(), 4, kWhite, 255), 1);
    for (int y = 1; y < 5; ++y) {
        EXPECT_EQ(c.At(0, y), kWhite);
        EXPECT_EQ(c.At(3, y), kWhite);
        EXPECT_EQ(WeightOf(c.At(4, y)), 128);
        EXPECT_EQ(c.At(5, y), kBlack);
    }
    // A triangle crossing the left border with a slope: column 0 gets the area inside only.
    Canvas t(8, 8, kBlack);
    const std::vector<std::pair<double, double>> tri = {{-4, 0.37}, {4.3, 8}, {-4, 8}};
    const auto tf = Fixed(tri);
    FillPolygonAA(t.dc, tf.data(), 3, kWhite, 255);
    const auto ref = gfxtest::SupersampledCoverage(tri, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_NEAR(WeightOf(t.At(x, y)), ref[y * 8 + x] * 255, 6.0) << x << "," << y;
}

TEST_F(RasterTest, ClipBoxAndDegenerateInputs) {
    Canvas c(10, 10, kBlack);
    const auto above = Fixed({{1, -9}, {5, -9}, {3, -2}});
    EXPECT_EQ(FillPolygonAA(c.dc, above.data(), 3, kWhite, 255), 0);
    const auto right = Fixed({{11, 1}, {15, 1}, {13, 5}});
    EXPECT_EQ(FillPolygonAA(c.dc, right.data(), 3, kWhite, 255), 0);
    const auto line = Fixed({{1, 1}, {5, 5}, {8, 8}});
    EXPECT_EQ(FillPolygonAA(c.dc, line.data(), 3, kWhite, 255), 1);
    const auto flat = Fixed({{1, 4}, {8, 4}, {3, 4}});
    EXPECT_EQ(FillPolygonAA(c.dc, flat.data(), 3, kWhite, 255), 1);
    for (std::uint32_t v : c.Pixels()) EXPECT_EQ(v, kBlack);
    EXPECT_EQ(FillPolygonAA(c.dc, nullptr, 3, kWhite, 255), 0);
    EXPECT_EQ(FillPolygonAA(c.dc, line.data(), 0, kWhite, 255), 0);
    // Covering the whole bitmap from far outside fills every pixel and nothing beyond.
    const auto huge = Fixed({{-1e6, -1e6}, {1e6, -1e6}, {1e6, 1e6}, {-1e6, 1e6}});
    EXPECT_EQ(FillPolygonAA(c.dc, huge.data(), 4, kWhite, 255), 1);
    for (std::uint32_t v : c.Pixels()) EXPECT_EQ(v, kWhite);
}

TEST_F(RasterTest, AlphaScalesCoverage) {
    Canvas c(4, 4, kBlack);
    const auto sq = Fixed({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    FillPolygonAA(c.dc, sq.data(), 4, kWhite, 128);
    EXPECT_EQ(WeightOf(c.At(1, 1)), 128);
    EXPECT_EQ(c.At(1, 1) >> 24, 0xFFu);
}

// The cells of one edge part, as emitted (never merged).
TEST_F(RasterTest, RenderHlineCells) {
    tagCellEx cells[8];
    tagCellEx* out = cells;
    int count = 0;
    render_hline(out, 128, 0, 128, 256, 0, count);  // vertical inside one cell
    ASSERT_EQ(count, 1);
    EXPECT_EQ(cells[0].cover, 256);
    EXPECT_EQ(cells[0].area, 256 * 256);
    out = cells;
    count = 0;
    render_hline(out, 0, 0, 768, 256, 1, count);  // three cells to the right, negated
    ASSERT_EQ(count, 4);
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += cells[i].cover;
    EXPECT_EQ(sum, -256);
    EXPECT_EQ(cells[0].x, 0);
    EXPECT_EQ(cells[2].x, 2);
    EXPECT_EQ(cells[3].x, 3);
    EXPECT_EQ(cells[3].cover, 0);
    out = cells;
    count = 0;
    render_hline(out, 10, 40, 700, 40, 0, count);  // no height: nothing
    EXPECT_EQ(count, 0);
}

// Coverage against a 16 x 16 supersampled reference. Tolerance: every pixel
// within 6/255 and the mean within 1/255 (the reference itself samples 256
// points per pixel, the filler measures areas in 1/256 pixel).
TEST_F(RasterTest, CoverageMatchesSupersampledReference) {
    struct Shape {
        const char* name;
        std::vector<std::pair<double, double>> poly;
    };
    std::vector<Shape> shapes = {
        {"triangle", {{2.3, 1.7}, {27.9, 9.1}, {8.4, 29.6}}},
        {"thin_sliver", {{1, 1}, {30, 2.2}, {30, 2.6}}},
        {"steep", {{15.2, 0.5}, {16.9, 31.3}, {14.1, 31.3}}},
        {"concave", {{2, 2}, {30, 2}, {16, 14.5}, {30, 29}, {2, 29}}},
        {"bowtie", {{3, 3}, {29, 28.4}, {29, 3}, {3, 28.4}}},
    };
    std::vector<std::pair<double, double>> circle;
    for (int i = 0; i < 64; ++i)
        circle.emplace_back(16 + 13.3 * std::cos(i * M_PI / 32), 16 + 13.3 * std::sin(i * M_PI / 32));
    shapes.push_back({"circle64", circle});
    std::mt19937 rng(7);
    // Star-shaped (simple) with random radii, reaching past every border. Where a
    // polygon crosses itself with opposite windings inside one pixel the signed
    // areas cancel, a limit of the cell method that this tolerance does not cover.
    std::uniform_real_distribution<double> radius(3, 24);
    std::vector<std::pair<double, double>> random;
    for (int i = 0; i < 40; ++i) {
        const double r = radius(rng);
        random.emplace_back(16.3 + r * std::cos(i * M_PI / 20), 15.8 + r * std::sin(i * M_PI / 20));
    }
    shapes.push_back({"random_clipped", random});

    const int W = 32, H = 32;
    for (const Shape& s : shapes) {
        Canvas c(W, H, kBlack);
        const auto pts = Fixed(s.poly);
        FillPolygonAA(c.dc, pts.data(), static_cast<int>(pts.size()), kWhite, 255);
        const auto ref = gfxtest::SupersampledCoverage(s.poly, W, H);
        double maxErr = 0, sumErr = 0;
        std::vector<int> actual, expected;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int k = WeightOf(c.At(x, y));
                const double e = std::abs(k - ref[y * W + x] * 255);
                maxErr = std::max(maxErr, e);
                sumErr += e;
                actual.push_back(k);
                if (e > 6.0)
                    ADD_FAILURE() << s.name << " at " << x << "," << y << ": " << k << " vs " << ref[y * W + x] * 255;
                expected.push_back(static_cast<int>(std::lround(ref[y * W + x] * 255)));
            }
        const double mean = sumErr / (W * H);
        EXPECT_LE(maxErr, 6.0) << s.name;
        EXPECT_LE(mean, 1.0) << s.name;
        if (maxErr > 6.0 || mean > 1.0) {
            ADD_FAILURE() << s.name << ": actual " << gfxtest::DumpGrey(std::string(s.name) + "_actual", actual, W, H)
                          << " expected " << gfxtest::DumpGrey(std::string(s.name) + "_expected", expected, W, H);
        }
    }
}

TEST_F(RasterTest, ExtremeCoordinatesNeverWriteOutside) {
    // Points at the ends of the 32-bit range; ASan and the untouched border prove the rest.
    Canvas c(9, 7, kBlack);
    const tagAAPoint pts[] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, 300}, {1000, INT32_MAX}, {-2000000000, 700}};
    EXPECT_EQ(FillPolygonAA(c.dc, pts, 4, kWhite, 255), 1);
    const tagAAPoint spike[] = {{INT32_MIN, 512}, {INT32_MAX, 520}, {INT32_MAX, 530}};
    EXPECT_EQ(FillPolygonAA(c.dc, spike, 3, kWhite, 255), 1);
}

}  // namespace
