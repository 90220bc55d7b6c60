// The raster layer's per-frame work measured against the cheapest possible
// frame and against pixman:
// - "frame from cache": a 320 x 480 base map frame while the map moves by a
//   pixel: the cache-only refresh (tiles stay decoded in their buffers) and
//   the draw into the window bitmap, against a plain memcpy of the frame's
//   bytes (the floor any frame can reach);
// - "substitute stretch": the enlargement of a quarter of a parent tile to a
//   whole 256 x 256 tile with nearest sampling, against pixman's nearest
//   scaling of the same square.

#include <pixman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "map/engine/core/tiles/grid_layer.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/global_man.h"
#include "tools/png_writer/png_writer.h"

using namespace mapengine;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 480;
constexpr int kCentreX = 256 * 1000 + 37;
constexpr int kCentreY = 256 * 2000 + 91;

// Pixels that tell where they belong (tile column, row, level; x and y).
std::uint32_t PatternPixel(int level, int column, int row, int x, int y) {
    const std::uint32_t r = ((static_cast<std::uint32_t>(column) & 0x1F) << 3) | static_cast<std::uint32_t>(x >> 5);
    const std::uint32_t g = ((static_cast<std::uint32_t>(row) & 0x1F) << 3) | static_cast<std::uint32_t>(y >> 5);
    const std::uint32_t b = static_cast<std::uint32_t>(level) * 8 + static_cast<std::uint32_t>((x + y) & 7);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

std::string PatternTilePng(int level, int column, int row) {
    return pngwriter::encodeRgb(256, 256, [&](int x, int y) { return PatternPixel(level, column, row, x, y); });
}

void MoveTo(int x, int y) {
    tagMapViewStatus& st = GetMapViewStatus();
    st.level = 18;
    st.unitsPerPixel = 1;
    st.centre = CVPoint(x, y);
    st.screenSize = CVSize(kWidth, kHeight);
    st.screenRect = CVRect(0, 0, kWidth, kHeight);
    UpdateStatus(st, kWidth / 256 + 2, kHeight / 256 + 2);
    UpdateGridOffset(st);
}

void FrameOurs(benchmark::State& state) {
    MoveTo(kCentreX, kCentreY);
    auto* layer = EngineNew<CGridLayer>();
    auto* req = EngineNew<GridReqEx>();
    layer->SetDrawer(EngineNew<GridDrawEx>());
    layer->SetRequester(req);
    req->InitGrid(kWidth / 256 + 2, kHeight / 256 + 2, 0, CVString("Data.Index"), CVString("Grid.ca"), 0, 1);
    // Every tile of the view (and of its neighbours) in the memory cache.
    req->GetMemoryCache().Init(CVString(), CVString(), 64, 0, 0);
    for (int c = 998; c <= 1003; ++c)
        for (int r = 1998; r <= 2003; ++r) {
            const std::string png = PatternTilePng(18, c, r);
            char key[32];
            std::snprintf(key, sizeof key, "%d_%d", c, r);
            req->OnData(reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()), CVString(key),
                        18, 0);
        }
    layer->Update();
    CVBitmap window;
    window.CreateBitmap(kWidth, kHeight, 1, 32, nullptr);
    CVDC dc;
    dc.CreateCompatibleDC();
    tagSoftBitmap* stock = dc.SelectObject(&window);
    const long long decodes = req->GetDecodeCount();
    int step = 0;
    for (auto _ : state) {
        MoveTo(kCentreX + (step & 1), kCentreY);
        ++step;
        req->RefreshFromCache(1);
        layer->Draw(&dc);
        benchmark::DoNotOptimize(window.GetBits()[0]);
    }
    const auto* px = reinterpret_cast<const std::uint32_t*>(window.GetBits());
    const int wx = kCentreX + ((step - 1) & 1) - kWidth / 2;
    if (px[0] != PatternPixel(18, wx / 256, (kCentreY + kHeight / 2 - 1) / 256, wx % 256,
                              ((kCentreY + kHeight / 2 - 1) / 256 + 1) * 256 - (kCentreY + kHeight / 2)))
        state.SkipWithError("frame does not show the tiles");
    if (req->GetDecodeCount() != decodes) state.SkipWithError("a frame decoded tiles");
    SelectSoftBitmap(dc.GetSafeHdc(), stock);
    EngineDeleteArray(layer);
}

void FrameMemcpy(benchmark::State& state) {
    std::vector<std::uint32_t> src(kWidth * kHeight, 0xFF336699u), dst(kWidth * kHeight);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * 4);
        benchmark::DoNotOptimize(dst[0]);
        benchmark::ClobberMemory();
    }
    if (dst[kWidth * kHeight - 1] != 0xFF336699u) state.SkipWithError("copy lost pixels");
}

std::vector<std::uint32_t> Pattern() {
    std::vector<std::uint32_t> px(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) px[y * 256 + x] = PatternPixel(17, 500, 1000, x, y);
    return px;
}

void StretchOurs(benchmark::State& state) {
    const std::vector<std::uint32_t> px = Pattern();
    CVBitmap src, dst;
    src.CreateBitmap(256, 256, 1, 32, px.data());
    dst.CreateBitmap(256, 256, 1, 32, nullptr);
    CVDC dc;
    dc.CreateCompatibleDC();
    tagSoftBitmap* stock = dc.SelectObject(&dst);
    for (auto _ : state) {
        dc.StretchBlt(0, 0, 256, 256, src.GetHandle(), 128, 0, 128, 128);
        benchmark::DoNotOptimize(dst.GetBits()[0]);
    }
    const auto* out = reinterpret_cast<const std::uint32_t*>(dst.GetBits());
    if (out[255 * 256 + 255] != px[127 * 256 + 255]) state.SkipWithError("stretch misplaced pixels");
    SelectSoftBitmap(dc.GetSafeHdc(), stock);
}

void StretchPixman(benchmark::State& state) {
    std::vector<std::uint32_t> px = Pattern();
    std::vector<std::uint32_t> out(256 * 256);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, 256, 256, px.data(), 256 * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, 256, 256, out.data(), 256 * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    for (auto _ : state) {
        // Source (128, 0) in the scaled space is destination-space (256, 0).
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 256, 0, 0, 0, 0, 0, 256, 256);
        benchmark::DoNotOptimize(out[0]);
    }
    if (out[255 * 256 + 255] != px[127 * 256 + 255]) state.SkipWithError("stretch misplaced pixels");
    pixman_image_unref(src);
    pixman_image_unref(dst);
}

}  // namespace

int main(int argc, char** argv) {
    CreateMainGlobalMan();
    // Named BM_<path><side> so the benchmark table pairs each with its peer.
    benchmark::RegisterBenchmark("BM_FrameFromCacheOurs", FrameOurs);
    benchmark::RegisterBenchmark("BM_FrameFromCacheMemcpy", FrameMemcpy);
    benchmark::RegisterBenchmark("BM_SubstituteStretchOurs", StretchOurs);
    benchmark::RegisterBenchmark("BM_SubstituteStretchPixman", StretchPixman);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyMainGlobalMan();
    return 0;
}
