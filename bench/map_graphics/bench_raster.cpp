// Anti-aliased polygon fill: the engine's filler against cairo and AGG on the
// same shapes, sizes and pixel format (32-bit BGRA, non-zero winding, solid
// colour). Before the timings, the coverage error of each against a 16 x 16
// supersampled reference is printed. Each side builds its path from the same
// floating-point points inside the timed loop.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <agg_pixfmt_gray.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/raster_aa.h"
#include "map/engine/runtime/graphics/soft_dc.h"

using namespace mapengine;

namespace {

using Poly = std::vector<std::pair<double, double>>;

// Canvas side for the timings; the coverage check uses 256 instead.
constexpr int kSize = 512;

// 4: a rotated quad; 64: a circle; 10,000: a star with alternating radii.
Poly Shape(int vertices, double size) {
    Poly p;
    const double c = size / 2;
    if (vertices == 4) {
        // The corners scale with the half size c and stay between 0.12c and 1.87c, inside the
        // canvas. At size 512 the first one is (53.76, 110.08), off the pixel grid.
        p = {{c * 0.21, c * 0.43}, {c * 1.63, c * 0.12}, {c * 1.87, c * 1.51}, {c * 0.39, c * 1.83}};
        return p;
    }
    for (int i = 0; i < vertices; ++i) {
        const double a = 2 * M_PI * i / vertices;
        // The test is strictly above 64, so 64 vertices keep one radius; with 10,000, the odd ones
        // move in to 0.62c and make 5,000 spikes.
        const double r = (vertices > 64 && (i & 1)) ? c * 0.62 : c * 0.93;
        // The centre is shifted by fractions of a pixel so that edges do not line up with the
        // grid. At size 512 the farthest x is 256 + 0.37 + 238.08 = 494.45, still inside.
        p.emplace_back(c + 0.37 + r * std::cos(a), c + 0.21 + r * std::sin(a));
    }
    return p;
}

// A square 32-bit bitmap selected into its own context. The constructor paints nothing, so
// EngineWeights, which depends on the background, fills it with black first. The destructor
// deletes the context before the bitmap selected into it.
struct EngineCanvas {
    explicit EngineCanvas(int size) {
        dc = CSoftDC::Create();
        bm = CreateSoftBitmap(size, size, 32, nullptr);
        DeleteSoftBitmap(SelectSoftBitmap(dc, bm));
    }
    ~EngineCanvas() {
        DeleteSoftDC(dc);
        DeleteSoftBitmap(bm);
    }
    CSoftDC* dc;
    tagSoftBitmap* bm;
};

// Converts to the filler's integer points in 1/256 pixel, rounding to nearest: 53.76 becomes
// 13763. BM_FillEngine calls this inside its timed loop, so the conversion counts as path
// building.
std::vector<_VPoint> Fixed(const Poly& p) {
    std::vector<_VPoint> out;
    out.reserve(p.size());
    for (auto [x, y] : p)
        out.push_back({static_cast<int>(std::lround(x * 256)), static_cast<int>(std::lround(y * 256))});
    return out;
}

// Needs at least one point. The context's path must be empty on entry, which holds in the timed
// loop because cairo_fill clears the path it has filled.
void CairoPath(cairo_t* cr, const Poly& p) {
    cairo_move_to(cr, p[0].first, p[0].second);
    for (std::size_t i = 1; i < p.size(); ++i) cairo_line_to(cr, p[i].first, p[i].second);
    cairo_close_path(cr);
}

template <typename Rasterizer>
void AggPath(Rasterizer& ras, const Poly& p) {
    // Drops the outline of the pass before, so that shapes do not pile up in the reused
    // rasterizer.
    ras.reset();
    ras.move_to_d(p[0].first, p[0].second);
    for (std::size_t i = 1; i < p.size(); ++i) ras.line_to_d(p[i].first, p[i].second);
    ras.close_polygon();
}

void BM_FillEngine(benchmark::State& state) {
    const Poly shape = Shape(static_cast<int>(state.range(0)), kSize);
    EngineCanvas c(kSize);
    for (auto _ : state) {
        const auto pts = Fixed(shape);
        FillPolygonAA(c.dc, pts.data(), static_cast<int>(pts.size()), 0xFF3366CC, 255);
        benchmark::DoNotOptimize(c.bm->bits[0]);
    }
}

void BM_FillCairo(benchmark::State& state) {
    const Poly shape = Shape(static_cast<int>(state.range(0)), kSize);
    std::vector<std::uint32_t> px(kSize * kSize);
    // The surface draws straight into px without owning it, so px has to outlive the surface.
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(px.data()),
                                                             CAIRO_FORMAT_ARGB32, kSize, kSize, kSize * 4);
    cairo_t* cr = cairo_create(s);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    // The same colour as the other two sides: 0.2, 0.4 and 0.8 of 255 are 0x33, 0x66 and 0xCC.
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    for (auto _ : state) {
        CairoPath(cr, shape);
        cairo_fill(cr);
        benchmark::DoNotOptimize(px[0]);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

void BM_FillAgg(benchmark::State& state) {
    const Poly shape = Shape(static_cast<int>(state.range(0)), kSize);
    std::vector<std::uint32_t> px(kSize * kSize);
    // Each AGG layer refers to the one before it: the renderer to the pixel format, that to the
    // buffer, and the buffer to px. All must stay alive through the loop.
    agg::rendering_buffer buf(reinterpret_cast<agg::int8u*>(px.data()), kSize, kSize, kSize * 4);
    agg::pixfmt_bgra32 pixf(buf);
    agg::renderer_base<agg::pixfmt_bgra32> ren(pixf);
    agg::rasterizer_scanline_aa<> ras;
    // The non-zero rule, as on the cairo side and in Reference, which counts a sample as inside
    // when its winding number is not 0.
    ras.filling_rule(agg::fill_non_zero);
    agg::scanline_u8 sl;
    for (auto _ : state) {
        AggPath(ras, shape);
        agg::render_scanlines_aa_solid(ras, sl, ren, agg::rgba8(0x33, 0x66, 0xCC, 0xFF));
        benchmark::DoNotOptimize(px[0]);
    }
}

BENCHMARK(BM_FillEngine)->Arg(4)->Arg(64)->Arg(10000);
BENCHMARK(BM_FillCairo)->Arg(4)->Arg(64)->Arg(10000);
BENCHMARK(BM_FillAgg)->Arg(4)->Arg(64)->Arg(10000);

// ---- coverage error ----

std::vector<double> Reference(const Poly& poly, int w, int h, int grid) {
    // One value per pixel, row by row: the share of its grid x grid sample points that lie inside
    // the polygon.
    std::vector<double> cov(static_cast<std::size_t>(w) * h, 0.0);
    for (int py = 0; py < h; ++py)
        for (int sy = 0; sy < grid; ++sy) {
            // Samples sit at the centres of the sub-rows; with a grid of 16 they are at 1/32, 3/32
            // and so on up to 31/32 of the pixel.
            const double y = py + (sy + 0.5) / grid;
            std::vector<std::pair<double, int>> xs;
            for (std::size_t i = 0; i < poly.size(); ++i) {
                const auto [x1, y1] = poly[i];
                const auto [x2, y2] = poly[(i + 1) % poly.size()];
                // Each edge includes its end with the smaller y and excludes the other, so a scan
                // line through a vertex shared by two edges in the same direction counts one
                // crossing. Horizontal edges never pass the test, which keeps y2 - y1 from being 0
                // in the division below.
                if ((y1 <= y && y2 > y) || (y2 <= y && y1 > y))
                    xs.emplace_back(x1 + (y - y1) * (x2 - x1) / (y2 - y1), y2 > y1 ? 1 : -1);
            }
            // Sorted by x so that one forward walk over the samples suffices, without searching
            // the crossings for each sample.
            std::sort(xs.begin(), xs.end());
            // Walk the samples of the row with the sorted crossings.
            std::size_t k = 0;
            // The winding number carries over from pixel to pixel along the sub-row, starting at 0
            // left of all crossings. Each crossing at or before the sample adds its direction
            // once.
            int wind = 0;
            for (int px = 0; px < w; ++px)
                for (int sx = 0; sx < grid; ++sx) {
                    const double x = px + (sx + 0.5) / grid;
                    while (k < xs.size() && xs[k].first <= x) wind += xs[k++].second;
                    // With a grid of 16 each hit adds 1/256, which a double holds exactly, so a
                    // fully covered pixel sums to exactly 1. Compare relies on that to tell inner
                    // pixels from edge pixels.
                    if (wind) cov[static_cast<std::size_t>(py) * w + px] += 1.0 / (grid * grid);
                }
        }
    return cov;
}

// Absolute differences on the 0 to 255 scale. While Compare runs, mean holds the sum, and it is
// divided at the end.
struct Error {
    double mean = 0, max = 0;
};

// Mean over the edge pixels (reference strictly between 0 and 1), max over all.
Error Compare(const std::vector<int>& weights, const std::vector<double>& ref) {
    Error e;
    int edges = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        // The reference is not rounded, so even an ideal 8-bit weight can be off by half a step:
        // coverage 0.5 is 127.5.
        const double d = std::abs(weights[i] - ref[i] * 255);
        if (ref[i] > 0 && ref[i] < 1) {
            e.mean += d;
            ++edges;
        }
        // Taken over all pixels, so that stray paint outside the shape or a hole inside it shows
        // up too.
        e.max = std::max(e.max, d);
    }
    // Without edge pixels the mean stays 0 instead of dividing by zero.
    if (edges) e.mean /= edges;
    return e;
}

std::vector<int> EngineWeights(const Poly& p, int size) {
    EngineCanvas c(size);
    // The table below holds only for white drawn over black, so the whole bitmap is made opaque
    // black first.
    std::fill(reinterpret_cast<std::uint32_t*>(c.bm->bits), reinterpret_cast<std::uint32_t*>(c.bm->bits) + size * size,
              0xFF000000u);
    const auto pts = Fixed(p);
    FillPolygonAA(c.dc, pts.data(), static_cast<int>(pts.size()), 0xFFFFFFFF, 255);
    // White over black leaves (k * 255) >> 8, or 255 for k = 255: recover k.
    int inverse[256];
    for (int v = 0; v < 256; ++v) inverse[v] = -1;
    // k = 0 and k = 1 both leave 0, and going downwards lets k = 0 win, so untouched pixels read
    // as uncovered. From there k = 2 leaves 1, and k = 254 leaves 253.
    for (int k = 254; k >= 0; --k) inverse[(k * 255) >> 8] = k;
    // The full weight is the exception to the formula, which would give 254. No weight leaves 254,
    // so that entry stays -1.
    inverse[255] = 255;
    std::vector<int> out;
    for (int i = 0; i < size * size; ++i)
        out.push_back(inverse[reinterpret_cast<std::uint32_t*>(c.bm->bits)[i] & 0xFF]);
    return out;
}

std::vector<int> CairoWeights(const Poly& p, int size) {
    // A new A8 surface starts out clear and the default source is opaque, so after the fill each
    // byte is the coverage itself.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, size, size);
    cairo_t* cr = cairo_create(s);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    CairoPath(cr, p);
    cairo_fill(cr);
    // Cairo asks for a flush before the pixels are read directly, so that pending drawing has
    // reached memory.
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    // Cairo may pad its rows, so they are addressed by the stride and not by size.
    const int stride = cairo_image_surface_get_stride(s);
    std::vector<int> out;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) out.push_back(d[y * stride + x]);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return out;
}

std::vector<int> AggWeights(const Poly& p, int size) {
    // Zeroed grey pixels painted with full white: the value left in each one is taken as its
    // weight, with no table to invert.
    std::vector<agg::int8u> px(static_cast<std::size_t>(size) * size, 0);
    agg::rendering_buffer buf(px.data(), size, size, size);
    agg::pixfmt_gray8 pixf(buf);
    agg::renderer_base<agg::pixfmt_gray8> ren(pixf);
    agg::rasterizer_scanline_aa<> ras;
    ras.filling_rule(agg::fill_non_zero);
    agg::scanline_u8 sl;
    AggPath(ras, p);
    agg::render_scanlines_aa_solid(ras, sl, ren, agg::gray8(255));
    return std::vector<int>(px.begin(), px.end());
}

void PrintCoverageErrors() {
    const int size = 256;
    std::printf(
        "coverage error against a 16x16 supersampled reference (0..255 scale, %dx%d; mean over edge pixels, max over "
        "all)\n",
        size, size);
    std::printf("%-10s %18s %18s %18s\n", "vertices", "engine mean/max", "cairo mean/max", "agg mean/max");
    for (int n : {4, 64, 10000}) {
        // The same vertex counts as in the timings, drawn at 256. All three sides and the
        // reference get this one polygon, and their results share the row-by-row order Compare
        // needs.
        const Poly p = Shape(n, size);
        const auto ref = Reference(p, size, size, 16);
        const Error e = Compare(EngineWeights(p, size), ref), c = Compare(CairoWeights(p, size), ref),
                    a = Compare(AggWeights(p, size), ref);
        std::printf("%-10d %9.4f/%8.2f %9.4f/%8.2f %9.4f/%8.2f\n", n, e.mean, e.max, c.mean, c.max, a.mean, a.max);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CreateMainGlobalMan();
    // Comes after the global manager is created, as it already draws with the engine, and before
    // the benchmark library starts, so the table precedes the timings.
    PrintCoverageErrors();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyMainGlobalMan();
    return 0;
}
