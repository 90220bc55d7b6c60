// Geometry values, the service's geo text and per-level thinning.
#include <string>
#include <utility>
#include <vector>

#include "gfx_test_util.h"
#include "map/engine/runtime/graphics/complex_pt.h"

using namespace mapengine;

namespace {

class GeometryTest : public gfxtest::EngineTest {};

const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Num(std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i, v >>= 6) s += kDigits[v & 63];
    return s;
}
// The pieces one after another. Appending, rather than chaining operator+
// on temporaries, keeps GCC 12's -Wrestrict false positive out of Release.
template <class... Pieces>
std::string Cat(const Pieces&... pieces) {
    std::string s;
    (s += ... += pieces);
    return s;
}
std::string Abs(int x, int y) {
    return Cat("=", Num(static_cast<std::uint32_t>(x), 6), Num(static_cast<std::uint32_t>(y), 6));
}
std::uint32_t Enc(int d) { return d >= 0 ? static_cast<std::uint32_t>(d) : 0x800000u - static_cast<std::uint32_t>(d); }
std::string Rel(int dx, int dy) { return Cat(Num(Enc(dx), 4), Num(Enc(dy), 4)); }
// Two corner pieces of 15 characters, then the part string.
std::string Geo(const std::string& parts) {
    return Cat("ab", Abs(1, 2).substr(1), "xy|", "c", Abs(30, 40), "z|", parts);
}

TEST_F(GeometryTest, DigitsAndNumbers) {
    CComplexPt g;
    // "BA" is 1 and "AB" is 64, seen through a single-point text.
    ASSERT_EQ(g.ParseGeoString(Cat(".", "=", "BAAAAA", "ABAAAA").c_str(), 1), 1);
    EXPECT_EQ(g.GetPartPt(0, 0).x, 1);
    EXPECT_EQ(g.GetPartPt(0, 0).y, 64);
    ASSERT_EQ(g.ParseGeoString(Cat(".=", "/AAAAA", "AAAAA/").c_str(), 1), 1);
    EXPECT_EQ(g.GetPartPt(0, 0).x, 63);
    EXPECT_EQ(g.GetPartPt(0, 0).y, static_cast<int>(63u << 30));  // accumulated in 32 bits
    EXPECT_EQ(g.GetBound().first.x, 0);                           // a single point leaves the bound zero
    EXPECT_EQ(g.ParseGeoString(".=AAA#AAAAAAAA", 1), 0);
    EXPECT_EQ(g.ParseGeoString(".=AAAA", 1), 0);
    EXPECT_EQ(g.ParseGeoString(".=AAAAAAAAAAAA", 2), 0);  // one piece only for points
    EXPECT_EQ(g.ParseGeoString(nullptr, 1), 0);
}

TEST_F(GeometryTest, PartStringsDecodeRelativeSteps) {
    CComplexPt g;
    ASSERT_EQ(g.ParseGeoString(Geo(Cat("-", Abs(100, 200), Rel(5, -1), ";")).c_str(), 2), 1);
    EXPECT_EQ(g.GetType(), 2);
    EXPECT_EQ(g.GetBound().first.x, 1);
    EXPECT_EQ(g.GetBound().second.y, 40);
    ASSERT_EQ(g.GetPartSize(), 1);
    ASSERT_EQ(g.GetPartPtCount(0), 2);
    EXPECT_EQ(g.GetPartPt(0, 1).x, 105);
    EXPECT_EQ(g.GetPartPt(0, 1).y, 199);
    // 0x800000 adds +0x800000; 0x800001 adds -1; 0 adds nothing.
    ASSERT_EQ(g.ParseGeoString(Geo(Cat("*", Num(0x800000, 4), Num(0x800001, 4), Rel(0, 0), ";")).c_str(), 3), 1);
    EXPECT_EQ(g.GetPartPt(0, 0).x, 0x800000);
    EXPECT_EQ(g.GetPartPt(0, 0).y, -1);
    EXPECT_EQ(g.GetPartPt(0, 1).x, 0x800000);
    // The running point carries over parts; points after the last ";" are dropped.
    ASSERT_EQ(g.ParseGeoString(Geo(Cat("-", Abs(10, 10), ";", Rel(1, 1), ";", Rel(1, 1))).c_str(), 2), 1);
    ASSERT_EQ(g.GetPartSize(), 2);
    EXPECT_EQ(g.GetPartPt(1, 0).x, 11);
    EXPECT_EQ(g.GetPartPt(5, 0).x, 0);
    EXPECT_EQ(g.GetPartPt(0, 7).x, 0);
    EXPECT_EQ(g.GetPart(2), nullptr);
}

TEST_F(GeometryTest, MalformedTexts) {
    CComplexPt g;
    struct Case {
        const char* what;
        std::string text;
        int type;
        int parts;  // parts kept
    };
    const Case cases[] = {
        {"marker of another type", Geo(Cat(".", Abs(1, 1), ";")), 2, 0},
        {"four pieces", Cat(Geo(Cat("-", Abs(1, 1), ";")), "|x"), 2, 0},
        {"two pieces", "a|b", 2, 0},
        {"no corner piece of 15", Cat("abc|def|-", Abs(1, 1), ";"), 2, 0},
        {"short relative point after a closed part", Geo(Cat("-", Abs(1, 1), ";", Rel(1, 1).substr(0, 5))), 2, 1},
        {"invalid digit", Geo(Cat("-", Abs(1, 1), "!!!!!!!!;")), 2, 0},
        {"part string too short", Geo("-"), 2, 0},
        {"unknown type", Geo(Cat("-", Abs(1, 1), ";")), 7, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.ParseGeoString(c.text.c_str(), c.type), 0) << c.what;
        EXPECT_EQ(g.GetPartSize(), c.parts) << c.what;
        EXPECT_EQ(g.GetType(), c.type) << c.what;
    }
}

TEST_F(GeometryTest, CopiesAreDeep) {
    CComplexPt a(5, 6);
    EXPECT_EQ(a.GetType(), 1);
    EXPECT_EQ(a.GetBound().second.y, 6);
    CComplexPt b(a);
    CComplexPt c;
    c = b;
    const CComplexPt& same = c;
    c = same;  // assigning a value to itself keeps it
    a.Clean();
    EXPECT_EQ(a.GetPartSize(), 0);
    EXPECT_EQ(b.GetPartPt(0, 0).x, 5);
    EXPECT_EQ(c.GetPartPt(0, 0).y, 6);
    EXPECT_NE(b.GetPart(0), c.GetPart(0));
    EXPECT_EQ(c.AddPart(nullptr), 0);
}

CComplexPt Line(const std::vector<_VPoint>& pts) {
    CComplexPt g;
    CVPointArray arr;
    for (const auto& p : pts) arr.Add(p);
    g.AddPart(&arr);
    return g;
}

TEST_F(GeometryTest, SimplifyByLevel) {
    EXPECT_DOUBLE_EQ(GeoTolerance(0, 2), 4.0);
    EXPECT_DOUBLE_EQ(GeoTolerance(3, 2), 32.0);
    EXPECT_DOUBLE_EQ(GeoTolerance(3, 9), 100.0);
    std::vector<_VPoint> straight;
    for (int i = 0; i < 10; ++i) straight.push_back({i * 1000, i * 500});
    CComplexPt src = Line(straight), out;
    ASSERT_EQ(SimplifyComplexPt(&src, 18, &out), 1);
    ASSERT_EQ(out.GetPartPtCount(0), 3);
    EXPECT_EQ(out.GetPartPt(0, 0).x, 0);
    EXPECT_EQ(out.GetPartPt(0, 1).x, 9000);
    EXPECT_EQ(out.GetPartPt(0, 2).x, 9000);
    CComplexPt none;
    EXPECT_EQ(SimplifyComplexPt(&src, 0, &none), 0);
    EXPECT_EQ(SimplifyComplexPt(&src, 19, &none), 0);
    EXPECT_EQ(SimplifyComplexPt(nullptr, 5, &none), 0);

    // Level 18: threshold distance 400 hundredths. A bump of 400 stays, one of 399 goes.
    struct Case {
        int bump;
        int kept;
    };
    for (const Case c : {Case{400, 3}, Case{399, 3}, Case{2000, 3}}) {
        CComplexPt s = Line({{0, 0}, {5000, c.bump}, {10000, 0}}), o;
        SimplifyComplexPt(&s, 18, &o);
        EXPECT_EQ(o.GetPartPtCount(0), c.kept) << c.bump;
        EXPECT_EQ(o.GetPartPt(0, 1).y, c.bump >= 400 ? c.bump : 0) << c.bump;
    }
    // Parts of fewer than two points are skipped.
    CComplexPt single(3, 3), o2;
    EXPECT_EQ(SimplifyComplexPt(&single, 10, &o2), 0);
}

TEST_F(GeometryTest, LongZigzagNeedsNoDeepRecursion) {
    // Every point is a vertex: the thinning keeps all 100,000 of them.
    std::vector<_VPoint> zig;
    for (int i = 0; i < 100000; ++i) zig.push_back({i * 1000, (i % 2) * 100000 + i * 7});
    CComplexPt src = Line(zig), out;
    ASSERT_EQ(SimplifyComplexPt(&src, 18, &out), 1);
    EXPECT_EQ(out.GetPartPtCount(0), 100000);
}

// Readers index parts and points as they come; outside them they get nothing.
TEST_F(GeometryTest, ReadsOutsideThePartsGiveNothing) {
    CComplexPt geometry;
    CVPointArray part;
    part.Add(_VPoint{3, 4});
    part.Add(_VPoint{5, 6});
    ASSERT_EQ(geometry.AddPart(&part), 1);
    EXPECT_EQ(geometry.GetPartSize(), 1);
    ASSERT_NE(geometry.GetPart(0), nullptr);
    EXPECT_EQ(geometry.GetPart(0)->GetSize(), 2);
    EXPECT_EQ(geometry.GetPartPt(0, 1).x, 5);
    EXPECT_EQ(geometry.GetPart(1), nullptr);
    EXPECT_EQ(geometry.GetPart(-1), nullptr);
    for (const auto& [i, j] : std::vector<std::pair<int, int>>{{0, 2}, {0, -1}, {1, 0}, {-1, 0}}) {
        const _VPoint p = geometry.GetPartPt(i, j);
        EXPECT_EQ(p.x, 0) << i << "," << j;
        EXPECT_EQ(p.y, 0) << i << "," << j;
    }
}

}  // namespace
