/*
 * Converts points between longitude/latitude and Mercator metres with piecewise polynomials,
 * applies a small datum shift, and measures distances on the ellipsoid. Both projection directions
 * choose a coefficient row by the size of the latitude or northing, then hand it to ConvertByBand,
 * which does the arithmetic. Points are pairs with longitude or easting first. The functions share
 * only constant tables, so they can be called in any order and from any thread.
 */
#include "map/engine/runtime/projection.h"

#include <cmath>

namespace mapengine {

namespace {

// Lower bounds in descending order; entry i belongs to row i of kLonLatBands, so the two must be
// changed together.
const double kLonLatLimits[6] = {75.0, 60.0, 45.0, 30.0, 15.0, 0.0};
// Each row holds two terms linear in longitude, seven polynomial coefficients in rising powers,
// and last the divisor that scales latitude, such as 37.5 for the band from 30 to 45.
const double kLonLatBands[6][10] = {
    {-0.0015702102444, 111320.7020616939, 1704480524535203, -1.033898737604234e+16, 2.611266785660388e+16,
     -3.51496691766537e+16, 2.659570071840392e+16, -1.072501245418824e+16, 1800819912950474, 82.5},
    {0.0008277824516172526, 111320.7020463578, 647795574.6671607, -4082003173.641316, 10774905663.51142,
     -15171875531.51559, 12053065338.62167, -5124939663.577472, 913311935.9512032, 67.5},
    {0.00337398766765, 111320.7020202162, 4481351.045890365, -23393751.19931662, 79682215.47186455, -115964993.2797253,
     97236711.15602145, -43661946.33752821, 8477230.501135234, 52.5},
    {0.00220636496208, 111320.7020209128, 51751.86112841131, 3796837.749470245, 992013.7397791013, -1221952.21711287,
     1340652.697009075, -620943.6990984312, 144416.9293806241, 37.5},
    {-0.0003441963504368392, 111320.7020576856, 278.2353980772752, 2485758.690035394, 6070.750963243378,
     54821.18345352118, 9540.606633304236, -2710.55326746645, 1405.483844121726, 22.5},
    {-0.0003218135878613132, 111320.7020701615, 0.00369383431289, 823725.6402795718, 0.46104986909093,
     2351.343141331292, 1.58060784298199, 8.77738589078284, 0.37238884252424, 7.45},
};

// Same row layout for the way back, chosen by northing in metres. The limits lie near the same
// latitudes as those of kLonLatLimits.
const double kMercatorLimits[6] = {12890594.86, 8362377.87, 5591021, 3481989.83, 1678043.12, 0.0};
const double kMercatorBands[6][10] = {
    {1.410526172116255e-08, 8.98305509648872e-06, -1.9939833816331, 200.9824383106796, -187.2403703815547,
     91.6087516669843, -23.38765649603339, 2.57121317296198, -0.03801003308653, 17337981.2},
    {-7.435856389565537e-09, 8.983055097726239e-06, -0.78625201886289, 96.32687599759846, -1.85204757529826,
     -59.36935905485877, 47.40033549296737, -16.50741931063887, 2.28786674699375, 10260144.86},
    {-3.030883460898826e-08, 8.98305509983578e-06, 0.30071316287616, 59.74293618442277, 7.357984074871,
     -25.38371002664745, 13.45380521110908, -3.29883767235584, 0.32710905363475, 6856817.37},
    {-1.981981304930552e-08, 8.983055099779535e-06, 0.03278182852591, 40.31678527705744, 0.65659298677277,
     -4.44255534477492, 0.85341911805263, 0.12923347998204, -0.04625736007561, 4482777.06},
    {3.09191371068437e-09, 8.983055096812155e-06, 6.995724062e-05, 23.10934304144901, -0.00023663490511,
     -0.6321817810242, -0.00663494467273, 0.03430082397953, -0.00466043876332, 2555164.4},
    {2.890871144776878e-09, 8.983055095805407e-06, -3.068298e-08, 7.47137025468032, -3.53937994e-06, -0.02145144861037,
     -1.234426596e-05, 0.00010322952773, -3.23890364e-06, 826088.5},
};

// Half the equator's length for a radius of 6378137 metres.
constexpr double kMercatorLimit = 20037508.342;

// Returns the first row whose limit is strictly below a, so a value on a limit belongs to the next
// row: latitude 45 gets row 3, not row 2.
int chooseBand(const double* limits, double a) {
    for (int i = 0; i < 6; ++i)
        if (limits[i] < a) return i;
    // Only NaN gets here; the innermost band keeps the result defined.
    return 5;
}

}  // namespace

int LonLatBandIndex(double lat) {
    double a = std::fabs(lat);
    // Zero is not above the last limit, 0.0; raising it slightly lets the search itself find row
    // 5.
    if (a < 0.0000001) a = 0.0000001;
    return chooseBand(kLonLatLimits, a);
}

int MercatorBandIndex(double y) { return chooseBand(kMercatorLimits, std::fabs(y)); }

// Works on absolute values and puts the signs back at the end, so the mapping is symmetric about
// both axes. Both inputs are read before anything is written, so out may be the same array as in.
double* ConvertByBand(double* out, const double* in, const double* c) {
    const double u = in[0], v = in[1];
    const double x = c[0] + c[1] * std::fabs(u);
    const double t = std::fabs(v) / c[9];
    // Horner's scheme in t, the latitude or northing scaled by the row's divisor to keep its
    // powers small. Latitude 39.9 uses row 3 and gives t = 39.9 / 37.5 = 1.064.
    const double y = c[2] + t * (c[3] + t * (c[4] + t * (c[5] + t * (c[6] + t * (c[7] + t * c[8])))));
    out[0] = x * (u < 0 ? -1.0 : 1.0);
    out[1] = y * (v < 0 ? -1.0 : 1.0);
    return out;
}

double* LonLatToMercator(double* out, const double* in) {
    const double pair[2] = {in[0], in[1]};
    // The row depends on latitude alone; longitude is a straight line within it. For 116.4, 39.9
    // the easting is about 111320.702 * 116.4, or 12957729.7.
    return ConvertByBand(out, pair, kLonLatBands[LonLatBandIndex(in[1])]);
}

double* MercatorToLonLat(double* out, const double* in) {
    double x = in[0], y = in[1];
    if (x > kMercatorLimit) x = kMercatorLimit;
    if (x < -kMercatorLimit) x = -kMercatorLimit;
    // Keeps y off zero without changing its side of the equator, so MercatorBandIndex always finds
    // a limit below it. The later branches clamp y as x was clamped above.
    if (y >= 0 && y < 0.000001) {
        y = 0.000001;
    } else if (y > -0.000001 && y < 0) {
        y = -0.000001;
    } else if (y > kMercatorLimit) {
        y = kMercatorLimit;
    } else if (y < -kMercatorLimit) {
        y = -kMercatorLimit;
    }
    const double pair[2] = {x, y};
    return ConvertByBand(out, pair, kMercatorBands[MercatorBandIndex(y)]);
}

int Gcj02ToMd09(const double* in, double* out) {
    if (out == nullptr || in == nullptr) return 0;
    const double k = 3000 * 0.0174532925194;
    const double x = in[0], y = in[1];
    // Works in polar form: the radius gets a small wave driven by latitude and the angle one
    // driven by longitude, then a fixed shift is added. The factor k is 3000 times the
    // degree-to-radian ratio. Input is read before output is written, so in and out may be the
    // same array.
    const double z = std::sqrt(x * x + y * y) + 0.00002 * std::sin(y * k);
    const double theta = std::atan2(y, x) + 0.000003 * std::cos(x * k);
    out[0] = z * std::cos(theta) + 0.0065;
    out[1] = z * std::sin(theta) + 0.006;
    return 1;
}

// Vincenty's inverse method: takes degrees, returns metres. It iterates on the longitude
// difference over an auxiliary sphere until that settles, then scales the arc to the ellipsoid.
double GetDistance(double lon1, double lat1, double lon2, double lat2) {
    constexpr double kB = 6356752.3142;
    constexpr double kOneMinusF = 0.996647189328169;
    constexpr double kF = 0.0033528106718309896;
    constexpr double kFOver16 = 0.00020955066698943685;
    constexpr double kEp2 = 0.006739496756586903;
    // Pi rounded to single precision; a more exact value would slightly change the distances.
    constexpr double kPi = 3.1415927410125732;
    constexpr double kToRad = kPi / 180.0;

    const double L = (lon2 - lon1) * kToRad;
    // Reduced latitudes, which map the ellipsoid's points onto the auxiliary sphere.
    const double U1 = std::atan(kOneMinusF * std::tan(lat1 * kToRad));
    const double U2 = std::atan(kOneMinusF * std::tan(lat2 * kToRad));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

    double lambda = L;
    double sigma = 0, sinSigma = 0, cosSigma = 1, cos2SigmaM = 0, A = 1, deltaSigma = 0;
    for (int iter = 0; iter < 20; ++iter) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        const double p = cosU2 * sinLambda;
        const double q = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
        sinSigma = std::sqrt(p * p + q * q);
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        // For coincident points sinSigma is 0 and the division would be 0 / 0; with 0 here the
        // distance comes out as 0.
        const double sinAlpha = sinSigma == 0 ? 0 : cosU1 * cosU2 * sinLambda / sinSigma;
        const double cos2Alpha = 1 - sinAlpha * sinAlpha;
        // cos2Alpha is 0 for a line along the equator, where the quotient would also be 0 / 0.
        cos2SigmaM = cos2Alpha == 0 ? 0 : cosSigma - 2 * sinU1 * sinU2 / cos2Alpha;
        const double C = kFOver16 * cos2Alpha * (4 + kF * (4 - 3 * cos2Alpha));
        const double lambdaNext =
            L + (1 - C) * kF * sinAlpha *
                    (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (2 * cos2SigmaM * cos2SigmaM - 1)));
        const double u2 = cos2Alpha * kEp2;
        A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
        const double B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
        // Recomputed in each pass along with A and sigma, so the three match whichever way the
        // loop ends.
        deltaSigma =
            B * sinSigma *
            (cos2SigmaM + B / 4 *
                              (cosSigma * (2 * cos2SigmaM * cos2SigmaM - 1) -
                               B / 6 * cos2SigmaM * (4 * sinSigma * sinSigma - 3) * (4 * cos2SigmaM * cos2SigmaM - 3)));
        // Near the antipodes the iteration may wander; stop it before the
        // values stop being numbers.
        if (!std::isfinite(lambdaNext)) break;
        // Compared before lambda is overwritten. 1e-12 radians is about 6 micrometres at the
        // equator; without convergence the loop ends after 20 passes.
        const bool converged = std::fabs(lambdaNext - lambda) < 1e-12;
        lambda = lambdaNext;
        if (converged) break;
    }
    // One degree along the equator gives A = 1 and deltaSigma = 0, hence about 111319.5 metres. A
    // result that is not finite is returned as 0, the same value as for coincident points.
    const double d = kB * A * (sigma - deltaSigma);
    return std::isfinite(d) ? d : 0.0;
}

}  // namespace mapengine
