#pragma once

// The WGS-84 -> GCJ-02 offset transform in its fixed-point form. Coordinates
// are unsigned 32-bit units of 1/3,686,400 degree. The transform keeps one
// process-wide state; calls are serialised.

namespace mapengine {

inline constexpr double kOffsetUnitsPerDegree = 3686400.0;
inline constexpr int kOffsetDatumError = static_cast<int>(0xFFFF95FF);

// 0 on success, kOffsetDatumError otherwise (both outputs 0 then). The first
// call must pass flag 0, which only initialises and echoes its input.
int WgsToOffsetDatum(int flag, unsigned int lon, unsigned int lat, int height, int week, unsigned int time,
                     unsigned int* outLon, unsigned int* outLat);

// Degrees to coordinate units without undefined conversions: negative,
// non-finite or too large values give 0 (which lies outside the region box).
unsigned int OffsetUnitsFromDegrees(double degrees);

// The parts of the transform.
double OffsetSin(double theta);
double OffsetRandom();
void OffsetInit(unsigned int time, double lon, double lat);
double LonOffsetMetres(double x, double y);
double LatOffsetMetres(double x, double y);
double LonOffsetToDegrees(double latDegrees, double metres);
double LatOffsetToDegrees(double latDegrees, double metres);

}  // namespace mapengine
