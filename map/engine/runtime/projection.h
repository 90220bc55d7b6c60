#pragma once

// Projections between longitude/latitude and the engine's Mercator plane
// (metres), the GCJ-02 -> MD-09 shift and the geodesic distance. Pairs are two
// doubles: (longitude, latitude) in degrees or (x, y) in metres. Pure
// functions, safe on any thread.

namespace mapengine {

// A band row: c0..c9 (see ConvertByBand).
using BandRow = double[10];

double* LonLatToMercator(double* out, const double* in);
double* MercatorToLonLat(double* out, const double* in);
double* ConvertByBand(double* out, const double* in, const double* band);
// 0 (nothing written) when out is null, else 1.
int Gcj02ToMd09(const double* in, double* out);
// Metres on the WGS-84 ellipsoid (Vincenty's inverse formula).
double GetDistance(double lon1, double lat1, double lon2, double lat2);

// Index (0..5) of the band the functions above choose for a latitude or a
// Mercator y; for tests and diagnostics.
int LonLatBandIndex(double lat);
int MercatorBandIndex(double y);

}  // namespace mapengine
