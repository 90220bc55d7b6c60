#pragma once
// Shared helpers of the graphics tests: an engine global object per test, a
// context drawing into a bitmap of a given size, pixel access, a supersampled
// coverage reference and an image dump for failing render comparisons.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/raster_aa.h"
#include "map/engine/runtime/graphics/soft_dc.h"

namespace gfxtest {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mapengine::CreateMainGlobalMan(), nullptr); }
    void TearDown() override { mapengine::DestroyMainGlobalMan(); }
};

// A context whose selected bitmap is w x h, every pixel `fill`. Deleted with the fixture scope.
struct Canvas {
    Canvas(int w, int h, std::uint32_t fill);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    std::uint32_t At(int x, int y) const;
    void Set(int x, int y, std::uint32_t v);
    std::vector<std::uint32_t> Pixels() const;
    mapengine::CSoftDC* dc = nullptr;
    mapengine::tagSoftBitmap* bm = nullptr;
    int w, h;
};

// Fraction (0..1) of each pixel covered by a polygon (pixel units) under the
// non-zero rule, sampled on a 16 x 16 grid per pixel.
std::vector<double> SupersampledCoverage(const std::vector<std::pair<double, double>>& poly, int w, int h,
                                         int grid = 16);

// Writes 8-bit grey images (values 0..255) as PNG; returns the path written.
std::string DumpGrey(const std::string& name, const std::vector<int>& grey, int w, int h);

// A PNG built with libpng's writer.
struct PngSpec {
    int width = 1, height = 1;
    int colorType = 0;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<std::uint8_t> rows;     // packed rows as libpng expects them
    std::vector<std::uint8_t> palette;  // r, g, b triples
};
std::vector<std::uint8_t> WritePng(const PngSpec& spec);

}  // namespace gfxtest
