/*
 * Checks map projections, distances, the offset datum and two text encodings against fixed numbers
 * and known vectors. The projection tests pin which band a value falls in, how input is clamped
 * and how far a round trip drifts. The offset tests rely on state kept between calls: a conversion
 * with first argument 0 comes before those with 1, and repeated conversions with 1 may differ by a
 * small jitter, so they are compared within bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "map/engine/runtime/md5_base64.h"
#include "map/engine/runtime/offset_datum.h"
#include "map/engine/runtime/projection.h"

namespace mapengine {
namespace {

TEST(ProjectionTest, BandEdgesAndFixedPoints) {
    double out[2];
    const double origin[2] = {0, 0};
    LonLatToMercator(out, origin);
    // The origin does not land on exact zero: the approximation leaves a residue of a few
    // thousandths, which these values pin.
    EXPECT_DOUBLE_EQ(out[0], -0.0003218135878613132);
    EXPECT_DOUBLE_EQ(out[1], 0.00369383431289);

    const double north[2] = {116.41, 39.91}, south[2] = {116.41, -39.91};
    double n[2], s[2];
    LonLatToMercator(n, north);
    LonLatToMercator(s, south);
    EXPECT_DOUBLE_EQ(n[0], s[0]);
    EXPECT_DOUBLE_EQ(n[1], -s[1]);
    EXPECT_NEAR(n[0], 12958745, 2000);
    EXPECT_NEAR(n[1], 4825923, 2000);

    struct Band {
        double value;
        int lonLatBand;
    } lonLat[] = {{75.0, 1}, {75.0001, 0}, {60.0, 2}, {0.0, 5}, {-15.0001, 4}, {89.9, 0}};
    // A value exactly on an edge belongs to the band nearer zero: 75.0 gives 1, 75.0001 gives 0.
    // The sign does not count, so -15.0001 is taken as 15.0001, just past the edge at 15, and
    // falls in band 4.
    for (const Band& b : lonLat) EXPECT_EQ(LonLatBandIndex(b.value), b.lonLatBand) << b.value;
    EXPECT_EQ(MercatorBandIndex(12890594.86), 1);
    EXPECT_EQ(MercatorBandIndex(12890594.87), 0);
    EXPECT_EQ(MercatorBandIndex(-1678043.13), 4);

    // Clamping of the input before the band is chosen.
    const double far[2] = {3e7, 0};
    double clamped[2], expect[2];
    MercatorToLonLat(clamped, far);
    // Both parts of the far point are clamped: 3e7 comes down to 20037508.342 and the zero
    // northing goes up to 0.000001. Converting the limits themselves gives the expected values
    // without repeating the polynomials here.
    const double edge[2] = {20037508.342, 0.000001};
    MercatorToLonLat(expect, edge);
    EXPECT_DOUBLE_EQ(clamped[0], expect[0]);
    EXPECT_DOUBLE_EQ(clamped[1], expect[1]);
    EXPECT_NEAR(clamped[0], 180.0, 0.01);
    // The lower limit applies to the magnitude and keeps the sign, so -0.0000005 becomes -0.000001
    // and not the positive limit.
    const double tinyNeg[2] = {0, -0.0000005}, negEdge[2] = {0, -0.000001};
    MercatorToLonLat(clamped, tinyNeg);
    MercatorToLonLat(expect, negEdge);
    EXPECT_DOUBLE_EQ(clamped[1], expect[1]);
}

TEST(ProjectionTest, RoundTripStaysWithinABoundAcrossBands) {
    double worst = 0;
    // Up to 74 degrees; beyond it the outer bands' polynomials drift apart.
    for (double lat = -74; lat <= 74; lat += 0.5) {
        for (double lon = -179; lon <= 179; lon += 7.3) {
            const double in[2] = {lon, lat};
            double m[2], back[2];
            LonLatToMercator(m, in);
            MercatorToLonLat(back, m);
            worst = std::fmax(worst, std::fmax(std::fabs(back[0] - lon), std::fabs(back[1] - lat)));
        }
    }
    // The bound is in degrees and holds for the worst single axis of all points; 5e-5 degrees is
    // about 5.6 metres along the equator.
    EXPECT_LT(worst, 5e-5) << "the two directions are separate approximations, but close";
}

TEST(ProjectionTest, Md09Shift) {
    const double gcj[2] = {116.404, 39.915};
    double md[2] = {0, 0};
    EXPECT_EQ(Gcj02ToMd09(gcj, nullptr), 0);
    EXPECT_EQ(Gcj02ToMd09(gcj, md), 1);
    EXPECT_NEAR(md[0] - gcj[0], 0.0064, 0.001);
    EXPECT_NEAR(md[1] - gcj[1], 0.0061, 0.001);
}

TEST(ProjectionTest, DistanceAgainstReferenceGeodesics) {
    struct Case {
        double lon1, lat1, lon2, lat2, metres;
    } cases[] = {
        {0, 0, 1, 0, 111319.491},  // one degree of the equator
        {0, 0, 0, 1, 110574.389},  // one degree of the meridian
        // Vincenty's own example: Flinders Peak to Buninyong.
        {144.42486789, -37.95103342, 143.92649554, -37.65282114, 54972.271},
        {116.404, 39.915, 121.4737, 31.2304, 1067000},
    };
    for (const Case& c : cases) {
        // Only the 54972.271 metre row is held to 5 cm; the other rows, the one-degree ones
        // included, exceed 100 km and get 2 km.
        const double tolerance = c.metres > 100000 ? 2000 : 0.05;
        EXPECT_NEAR(GetDistance(c.lon1, c.lat1, c.lon2, c.lat2), c.metres, tolerance);
    }
    EXPECT_EQ(GetDistance(116.4, 39.9, 116.4, 39.9), 0);
    // Iterative geodesic formulas may fail to converge between opposite points, so a finite result
    // matters here. Half the equator is about 20037508 metres and the way over a pole about
    // 20003931, both above the bound.
    const double antipodes = GetDistance(0, 0, 180, 0);
    EXPECT_TRUE(std::isfinite(antipodes));
    EXPECT_GT(antipodes, 19900000);
    EXPECT_TRUE(std::isfinite(GetDistance(0, 89.999, 180, -89.999)));
}

TEST(OffsetDatumTest, RegionBoxHeightAndEcho) {
    // Starting at 1 shows that a rejected call writes the zeros itself; the accepted second row
    // leaves nonzero values for the third row to clear.
    unsigned outLon = 1, outLat = 1;
    const unsigned beijingLon = OffsetUnitsFromDegrees(116.404), beijingLat = OffsetUnitsFromDegrees(39.915);
    // 72 degrees is 265420800 units, so one degree is 3686400 units. 72.004 degrees comes to
    // 265435545.6, and the accepted row uses the next whole unit.
    struct Case {
        unsigned lon, lat;
        int height;
        bool ok;
    } cases[] = {
        {265420800u, beijingLat, 0, false},  // 72.0 degrees
        {265435546u, beijingLat, 0, true},   // 72.004 degrees
        {OffsetUnitsFromDegrees(137.8348), beijingLat, 0, false},
        {beijingLon, OffsetUnitsFromDegrees(0.8292), 0, false},
        {beijingLon, OffsetUnitsFromDegrees(55.8272), 0, false},
        {beijingLon, beijingLat, 5001, false},
        {OffsetUnitsFromDegrees(-74.0), beijingLat, 0, false},  // west of Greenwich
    };
    for (const Case& c : cases) {
        int r = WgsToOffsetDatum(0, c.lon, c.lat, c.height, 0, 0, &outLon, &outLat);
        if (c.ok) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(outLon, c.lon);
            EXPECT_EQ(outLat, c.lat);
        } else {
            EXPECT_EQ(r, kOffsetDatumError) << c.lon << "," << c.lat;
            EXPECT_EQ(outLon, 0u);
            EXPECT_EQ(outLat, 0u);
        }
    }
    // Negative, NaN and too large input all become 0 units, a longitude outside the region box.
    EXPECT_EQ(OffsetUnitsFromDegrees(-0.5), 0u);
    EXPECT_EQ(OffsetUnitsFromDegrees(NAN), 0u);
    EXPECT_EQ(OffsetUnitsFromDegrees(1e10), 0u);
}

TEST(OffsetDatumTest, JitterAndSeries) {
    OffsetInit(0, 0, 0);
    // Each draw advances the generator, so these values hold only in this order, straight after
    // OffsetInit.
    EXPECT_NEAR(OffsetRandom(), 0.85000002, 1e-6);
    EXPECT_NEAR(OffsetRandom(), 0.57007033, 1e-6);
    EXPECT_NEAR(OffsetRandom(), 0.99894154, 1e-6);
    EXPECT_NEAR(OffsetSin(-M_PI / 2), -1.0, 1e-5);
    EXPECT_NEAR(OffsetSin(M_PI / 6), 0.5, 1e-6);
    EXPECT_NEAR(OffsetSin(7 * M_PI / 6), -0.5, 1e-6);

    const unsigned lon = OffsetUnitsFromDegrees(116.404), lat = OffsetUnitsFromDegrees(39.915);
    unsigned a[2], b[2];
    // This call's output is overwritten by the next one; a and b then hold two conversions of the
    // same point, which differ only by jitter.
    ASSERT_EQ(WgsToOffsetDatum(0, lon, lat, 0, 0, 0, &a[0], &a[1]), 0);
    ASSERT_EQ(WgsToOffsetDatum(1, lon, lat, 0, 0, 0, &a[0], &a[1]), 0);
    ASSERT_EQ(WgsToOffsetDatum(1, lon, lat, 0, 0, 0, &b[0], &b[1]), 0);
    // One metre is about 33 units of longitude or latitude here.
    EXPECT_LT(std::abs(static_cast<int>(a[0] - b[0])), 45);
    // The unsigned difference may wrap, and the cast to int restores its sign: 100 - 103 becomes
    // -3.
    EXPECT_LT(std::abs(static_cast<int>(a[1] - b[1])), 33);
    // The published offset near Beijing is some hundreds of metres.
    EXPECT_NEAR((static_cast<double>(a[0]) - lon) / kOffsetUnitsPerDegree, 0.0062, 0.001);
    // The jitter bound of 45 units is about 0.000012 degrees, far inside this tolerance of 0.001.
    EXPECT_NEAR((static_cast<double>(a[1]) - lat) / kOffsetUnitsPerDegree, 0.0013, 0.001);
}

TEST(OffsetDatumTest, ConcurrentConversionsAreSerialised) {
    const unsigned lon = OffsetUnitsFromDegrees(121.47), lat = OffsetUnitsFromDegrees(31.23);
    unsigned o[2];
    ASSERT_EQ(WgsToOffsetDatum(0, lon, lat, 0, 0, 0, &o[0], &o[1]), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([=] {
            for (int i = 0; i < 200; ++i) {
                unsigned x = 0, y = 0;
                EXPECT_EQ(WgsToOffsetDatum(1, lon, lat, 0, 0, 0, &x, &y), 0);
                // Jitter makes the exact result vary from call to call, so only the eastward
                // direction of the shift is checked.
                EXPECT_GT(x, lon);
            }
        });
    for (auto& th : threads) th.join();
}

TEST(Md5Base64Test, Rfc1321AndRfc4648Vectors) {
    struct Md5Case {
        const char* input;
        const char* hex;
    } md5[] = {
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The 62-character input needs a second block for its padding (62 + 1 + 8 is over 64), and the
    // 80-character one fills a block and runs into the next.
    for (const Md5Case& c : md5) {
        char out[33];
        EXPECT_STREQ(MD5::HexDigest(out, reinterpret_cast<const unsigned char*>(c.input),
                                    static_cast<unsigned>(std::strlen(c.input))),
                     c.hex);
    }
    // A zero length leaves the buffer as it was instead of writing the digest of an empty message.
    char untouched[33] = "keep";
    MD5::HexDigest(untouched, reinterpret_cast<const unsigned char*>("x"), 0);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_EQ(MD5::HexDigest(nullptr, reinterpret_cast<const unsigned char*>("x"), 1), nullptr);

    struct B64Case {
        const char* input;
        const char* encoded;
    } b64[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"\xD6\xD0", "1tA="}};
    // The inputs cover both padding lengths and none. The bytes D6 D0 have their high bit set and
    // must be read as unsigned: their six-bit groups 53, 45 and 0 give 1tA, then one pad.
    for (const B64Case& c : b64) {
        // The buffer starts filled, so the empty input passes only if a terminator is written.
        char out[32] = "garbage";
        Base64Encode(out, c.input);
        EXPECT_STREQ(out, c.encoded);
    }
    Base64Encode(nullptr, "x");
    char out[4] = "abc";
    Base64Encode(out, nullptr);
    EXPECT_STREQ(out, "abc");
}

}  // namespace
}  // namespace mapengine
