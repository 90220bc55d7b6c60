/*
 * Shifts a fixed-point position by a smooth function of its place, plus small terms from height,
 * time and a pseudo-random sequence. WgsToOffsetDatum checks the input, updates the shared
 * movement state, computes the shift in metres, and converts it to degrees at the input's
 * latitude. A call with flag 0 seeds the state that later calls advance, so a result depends on
 * the calls before it as well as on its arguments.
 */
#include "map/engine/runtime/offset_datum.h"

#include <cmath>
#include <mutex>

namespace mapengine {

namespace {

// Guarded by g_offsetMutex. startTime is the base from which elapsed time is measured;
// WgsToOffsetDatum stores positions here in coordinate units, not degrees.
struct OffsetState {
    unsigned int startTime = 0;
    unsigned int currentTime = 0;
    double seed = 0;
    double prevLon = 0, prevLat = 0;
    double curLon = 0, curLat = 0;
    double steps = 0;
};

// The state and the two random draws of one conversion belong together: the
// timer thread and the main thread both convert fixes.
std::recursive_mutex g_offsetMutex;
OffsetState g_state;

constexpr double kPi = 3.1415926;
constexpr double kDegToRad = 0.0174532925199433;

void initLocked(unsigned int time, double lon, double lat) {
    g_state.startTime = g_state.currentTime = time;
    // The seed is the remainder of time divided by 0.357: time 1 gives 1 - 2 * 0.357 = 0.286. Time
    // 0 would give 0, so it gets 0.3.
    g_state.seed = time != 0 ? time - 0.357 * std::trunc(time / 0.357) : 0.3;
    g_state.prevLon = g_state.curLon = lon;
    g_state.prevLat = g_state.curLat = lat;
    g_state.steps = 3;
}

// The caller holds g_offsetMutex. Each draw replaces the seed, so the number and order of draws
// decide later results.
double randomLocked() {
    g_state.seed = g_state.seed * 314159269 + 453806245;
    // The seed stays below 2^31 here, so the 32-bit truncation is defined.
    g_state.seed = g_state.seed - 2 * static_cast<double>(static_cast<int>(g_state.seed / 2));
    // What is left is the remainder modulo 2; halving it gives a draw in [0, 1). A seed of 0.3
    // becomes 548054025.7, then 1.7, then 0.85.
    g_state.seed = g_state.seed / 2;
    return g_state.seed;
}

bool toUnits(double degrees, unsigned int* out) {
    const double v = degrees * kOffsetUnitsPerDegree;
    // Written as !(v >= 0) so that NaN fails as well; 2^32 is the first value the cast could not
    // hold.
    if (!(v >= 0) || v >= 4294967296.0) return false;
    *out = static_cast<unsigned int>(v);
    return true;
}

}  // namespace

unsigned int OffsetUnitsFromDegrees(double degrees) {
    unsigned int out = 0;
    return toUnits(degrees, &out) ? out : 0;
}

// Folds the angle into [0, pi] and sums the sine series up to the 11th power. Near pi the cut
// series is slightly off (about -0.0004 at pi itself), so std::sin would change the transform's
// output.
double OffsetSin(double theta) {
    double a = std::fabs(theta);
    a = a - 6.28318530717959 * std::trunc(a / 6.28318530717959);
    bool flipped = false;
    if (a > 3.141592653589793) {
        a -= 3.141592653589793;
        flipped = true;
    }
    const double a2 = a * a;
    double r = a - 0.166666666666667 * a * a2 + 0.00833333333333333 * a * a2 * a2 -
               0.000198412698412698 * a * a2 * a2 * a2 + 2.75573192239859e-6 * a * a2 * a2 * a2 * a2 -
               2.50521083854417e-8 * a * a2 * a2 * a2 * a2 * a2;
    // A negative angle and the fold by pi each negate the sine, and together they cancel: -4.71
    // folds to about 1.57 and gives about +1.
    if ((theta < 0) != flipped) r = -r;
    return r;
}

double OffsetRandom() {
    std::lock_guard<std::recursive_mutex> lock(g_offsetMutex);
    return randomLocked();
}

void OffsetInit(unsigned int time, double lon, double lat) {
    std::lock_guard<std::recursive_mutex> lock(g_offsetMutex);
    initLocked(time, lon, lat);
}

// x and y are degrees from 105 east, 35 north. There the sines vanish and 300 metres remain. The
// nested square roots are sqrt(|x|).
double LonOffsetMetres(double x, double y) {
    const double S6 = OffsetSin(18.849555921538762 * x), S2 = OffsetSin(6.283185307179588 * x);
    return 300 + x + 2 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::sqrt(x * x)) +
           0.6667 * (20 * S6 + 20 * S2) +
           0.6667 * (20 * OffsetSin(3.141592653589794 * x) + 40 * OffsetSin(1.047197551196598 * x)) +
           0.6667 * (150 * OffsetSin(0.2617993877991495 * x) + 300 * OffsetSin(0.1047197551196598 * x));
}

double LatOffsetMetres(double x, double y) {
    // These two sines take x here too, while the later ones take y.
    const double S6 = OffsetSin(18.849555921538762 * x), S2 = OffsetSin(6.283185307179588 * x);
    return -100 + 2 * x + 3 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::sqrt(x * x)) +
           0.6667 * (20 * S6 + 20 * S2) +
           0.6667 * (20 * OffsetSin(3.141592653589794 * y) + 40 * OffsetSin(1.047197551196598 * y)) +
           0.6667 * (160 * OffsetSin(0.2617993877991495 * y) + 320 * OffsetSin(0.1047197551196598 * y));
}

double LonOffsetToDegrees(double latDegrees, double metres) {
    const double phi = latDegrees * kDegToRad;
    const double s = OffsetSin(phi);
    const double n = 1 - 0.00669342 * s * s;
    // The divisor is pi times the radius of the parallel at this latitude, so the same metres span
    // more degrees further from the equator. At latitude 0, 1000 metres give about 0.00898
    // degrees.
    return metres * 180 / ((6378245 / std::sqrt(n)) * std::cos(phi) * kPi);
}

double LatOffsetToDegrees(double latDegrees, double metres) {
    const double phi = latDegrees * kDegToRad;
    const double s = OffsetSin(phi);
    const double n = 1 - 0.00669342 * s * s;
    // Uses the meridian's radius of curvature; 6335552.727 is 6378245 * (1 - 0.00669342).
    return metres * 180 / ((6335552.7273521 / (std::sqrt(n) * n)) * kPi);
}

int WgsToOffsetDatum(int flag, unsigned int lon, unsigned int lat, int height, int, unsigned int time,
                     unsigned int* outLon, unsigned int* outLat) {
    unsigned int dummyLon = 0, dummyLat = 0;
    if (outLon == nullptr) outLon = &dummyLon;
    if (outLat == nullptr) outLat = &dummyLat;
    *outLon = *outLat = 0;
    if (height > 5000) return kOffsetDatumError;
    const double L = lon / kOffsetUnitsPerDegree;
    const double B = lat / kOffsetUnitsPerDegree;
    // Rejected before the lock is taken, so a position outside the box leaves the state as it was.
    if (L < 72.004 || L > 137.8347 || B < 0.8293 || B > 55.8271) return kOffsetDatumError;

    std::lock_guard<std::recursive_mutex> lock(g_offsetMutex);
    if (flag == 0) {
        initLocked(time, lon, lat);
        *outLon = lon;
        *outLat = lat;
        return 0;
    }
    g_state.currentTime = time;
    // Whole thousands of time units: a difference of 1999 gives 1. From 1 to 120 neither branch
    // below runs, so startTime stays and the gap keeps growing.
    const double dt = static_cast<unsigned int>(time - g_state.startTime) / 1000;
    if (dt == 0) {
        g_state.startTime = g_state.currentTime;
        g_state.prevLon = g_state.curLon;
        g_state.prevLat = g_state.curLat;
        g_state.steps += 3;
    } else if (dt > 120) {
        if (g_state.steps == 3) {
            g_state.steps = 0;
            g_state.curLon = lon;
            g_state.curLat = lat;
        }
        const double dx = g_state.curLon - g_state.prevLon, dy = g_state.curLat - g_state.prevLat;
        // The limit is in coordinate units per dt: at dt 200 it allows 637000 units, about 0.173
        // degrees. Failing here leaves startTime and the previous position at the last accepted
        // step.
        if (std::sqrt(dx * dx + dy * dy) / dt > 3185) return kOffsetDatumError;
        g_state.startTime = g_state.currentTime;
        g_state.prevLon = g_state.curLon;
        g_state.prevLat = g_state.curLat;
        g_state.steps += 3;
    }

    const double x = L - 105, y = B - 35;
    const double dLon = LonOffsetMetres(x, y);
    const double dLat = LatOffsetMetres(x, y);
    const double s = OffsetSin(time * kDegToRad);
    // The first draw goes to longitude, the second to latitude. Both are taken before the range
    // check, so a failed conversion still advances the sequence.
    const double r1 = randomLocked();
    const double r2 = randomLocked();
    const double h = height * 0.001;
    unsigned int resLon = 0, resLat = 0;
    if (!toUnits(LonOffsetToDegrees(B, dLon + h + s + r1) + L, &resLon) ||
        !toUnits(LatOffsetToDegrees(B, dLat + h + s + r2) + B, &resLat))
        return kOffsetDatumError;
    *outLon = resLon;
    *outLat = resLat;
    return 0;
}

}  // namespace mapengine
