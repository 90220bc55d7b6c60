#include "tests/fakes/tile_server/street_tiles.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "map/engine/runtime/projection.h"
#include "tools/png_writer/png_writer.h"

namespace fakes {

namespace {

// A position in the engine's own plane, so the town lies where the engine puts the shops.
double Mercator(double longitude, double latitude, int axis) {
    const double in[2] = {longitude, latitude};
    double out[2];
    return mapengine::LonLatToMercator(out, in)[axis];
}

// The town around the seed shops (about 120.15 E, 30.27 N).
const double kLakeX = Mercator(120.138, 30.262, 0);
const double kLakeY = Mercator(120.138, 30.262, 1);
const double kRiverY = Mercator(120.15, 30.2905, 1);

constexpr std::uint32_t kLand = 0xFFECE8E0;
constexpr std::uint32_t kBuilding = 0xFFDCD6CC;
constexpr std::uint32_t kPark = 0xFFC4E2B4;
constexpr std::uint32_t kSquare = 0xFFF4F0E8;
constexpr std::uint32_t kWater = 0xFFA3CCE8;
constexpr std::uint32_t kStreet = 0xFFFFFFFF;
constexpr std::uint32_t kStreetCasing = 0xFFD2CDC4;
constexpr std::uint32_t kArterial = 0xFFFCD68C;
constexpr std::uint32_t kArterialCasing = 0xFFDCAA5A;

std::uint32_t Hash(long long a, long long b, std::uint32_t salt) {
    std::uint64_t h = static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ull ^
                      (static_cast<std::uint64_t>(b) + 0x632BE59BD9B4E019ull + salt) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h);
}

// Grid lines every `spacing` metres, each moved by up to +-`jitter` metres.
struct Grid {
    double spacing;
    double jitter;
    std::uint32_t salt;

    double line(long long k) const {
        return k * spacing + (static_cast<double>(Hash(k, 0, salt) % 1000) / 999.0 * 2 - 1) * jitter;
    }
    // The index of the line at or before v, and the distance to the nearest line.
    long long cell(double v) const {
        long long k = static_cast<long long>(std::floor(v / spacing));
        if (v < line(k)) --k;
        if (v >= line(k + 1)) ++k;
        return k;
    }
    double distance(double v) const {
        const long long k = cell(v);
        return std::min(v - line(k), line(k + 1) - v);
    }
};

const Grid kArterialsX{1600, 80, 1};
const Grid kArterialsY{1600, 80, 2};
const Grid kStreetsX{200, 25, 3};
const Grid kStreetsY{200, 25, 4};

bool InLake(double x, double y, double margin) {
    const double dx = (x - kLakeX) / 1000, dy = (y - kLakeY) / 1500;
    const double wobble = 0.07 * std::sin(3 * std::atan2(dy, dx)) + 0.04 * std::sin(7 * std::atan2(dy, dx) + 1);
    return std::sqrt(dx * dx + dy * dy) + wobble < 1 + margin;
}

double RiverDistance(double x, double y) {
    const double centre = kRiverY + 380 * std::sin(x / 1500) + 160 * std::sin(x / 530 + 2);
    return std::abs(y - centre);
}

// A road of `width` metres at `distance` from its middle, seen with `unit`
// metres to a pixel: its fill, its one-pixel casing, or nothing (0).
std::uint32_t Road(double distance, double width, double unit, double minimumPixels, std::uint32_t fill,
                   std::uint32_t casing) {
    const double half = std::max(width, minimumPixels * unit) / 2;
    if (distance < half) return fill;
    if (distance < half + unit && width / unit >= 3) return casing;
    return 0;
}

}  // namespace

std::uint32_t StreetMapPixel(int level, double x, double y) {
    const double unit = std::ldexp(1.0, 18 - level);
    const bool water = InLake(x, y, 0) || RiverDistance(x, y) < 45;

    // Arterial roads cross the river on bridges but not the lake.
    if (level >= 9 && !InLake(x, y, 0)) {
        const double d = std::min(kArterialsX.distance(x), kArterialsY.distance(y));
        if (std::uint32_t c = Road(d, 28, unit, level >= 12 ? 2 : 1, kArterial, kArterialCasing)) return c;
    }
    if (water) return kWater;
    if (InLake(x, y, 0.16)) return kPark;
    if (level >= 14) {
        const double d = std::min(kStreetsX.distance(x), kStreetsY.distance(y));
        if (std::uint32_t c = Road(d, 12, unit, 1, kStreet, kStreetCasing)) return c;
    }
    if (level < 13) return kLand;

    const long long bx = kStreetsX.cell(x), by = kStreetsY.cell(y);
    const std::uint32_t kind = Hash(bx, by, 5) % 100;
    if (kind < 9) return kPark;
    if (kind < 13) return kSquare;
    if (level < 15) return kBuilding;
    // Buildings stand back from the street; the yard between is bare land.
    const double left = kStreetsX.line(bx), right = kStreetsX.line(bx + 1);
    const double bottom = kStreetsY.line(by), top = kStreetsY.line(by + 1);
    const double inset = 18;
    const bool inside = x > left + inset && x < right - inset && y > bottom + inset && y < top - inset;
    if (!inside) return kLand;
    // Two or three buildings a block, split across its longer side.
    const int parts = 2 + static_cast<int>(Hash(bx, by, 6) % 2);
    const bool wide = right - left > top - bottom;
    const double t =
        wide ? (x - left - inset) / (right - left - 2 * inset) : (y - bottom - inset) / (top - bottom - 2 * inset);
    const double f = t * parts - std::floor(t * parts);
    return f < 0.06 || f > 0.94 ? kLand : kBuilding;
}

std::string StreetTilePng(int level, int column, int row) {
    const double unit = std::ldexp(1.0, 18 - level);
    const double size = 256 * unit;
    return pngwriter::encodeRgb(256, 256, [&](int px, int py) {
        const double x = static_cast<double>(column) * size + (px + 0.5) * unit;
        const double y = (row + 1.0) * size - (py + 0.5) * unit;
        return StreetMapPixel(level, x, y);
    });
}

}  // namespace fakes
