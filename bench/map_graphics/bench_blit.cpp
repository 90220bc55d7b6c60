// Full-window copy and nearest-neighbour stretch of window-sized BGRA images:
// the engine's block operations against pixman.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/soft_dc.h"

using namespace mapengine;

namespace {

// A 32-bit engine bitmap selected into its own device context, filled with the same opaque pixel
// pattern as PixmanImage so that both libraries move equal data. It owns both objects, and the
// benchmarks read bm as a source and draw through dc as a destination.
struct EngineImage {
    EngineImage(int w, int h) {
        dc = CSoftDC::Create();
        bm = CreateSoftBitmap(w, h, 32, nullptr);
        // The select call hands back the bitmap it replaced, which is deleted here; bm is deleted
        // by the destructor.
        DeleteSoftBitmap(SelectSoftBitmap(dc, bm));
        auto* p = reinterpret_cast<std::uint32_t*>(bm->bits);
        // The product wraps at 32 bits and the shift clears its top byte, so alpha stays 0xFF.
        // Pixel 0 is 0xFF000000, and pixel 1 is 0xFF9E3779, from 0x9E3779B1 >> 8.
        for (int i = 0; i < w * h; ++i) p[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
    }
    ~EngineImage() {
        // The context goes first, as bm is still selected into it.
        DeleteSoftDC(dc);
        DeleteSoftBitmap(bm);
    }
    CSoftDC* dc;
    tagSoftBitmap* bm;
};

// The pixman image does not own its pixels: img points into px, so px must not be resized while
// img exists. The destructor body drops img before the vector member is freed. The index is 64
// bits wide here, yet the low 24 bits of each pixel match those of EngineImage.
struct PixmanImage {
    PixmanImage(int w, int h) : px(static_cast<std::size_t>(w) * h) {
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
        img = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, px.data(), w * 4);
    }
    ~PixmanImage() { pixman_image_unref(img); }
    std::vector<std::uint32_t> px;
    pixman_image_t* img;
};

// Arguments: width, height of the window.
void BM_CopyEngine(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    EngineImage src(w, h), dst(w, h);
    for (auto _ : state) {
        SoftBitBlt(dst.dc, 0, 0, w, h, src.bm, 0, 0, kSoftRopCopy);
        benchmark::DoNotOptimize(dst.bm->bits[0]);
    }
}

void BM_CopyPixman(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    PixmanImage src(w, h), dst(w, h);
    for (auto _ : state) {
        // PIXMAN_OP_SRC overwrites the target without blending. The coordinate pairs are source,
        // mask and destination, in that order.
        pixman_image_composite32(PIXMAN_OP_SRC, src.img, nullptr, dst.img, 0, 0, 0, 0, 0, 0, w, h);
        benchmark::DoNotOptimize(dst.px[0]);
    }
}

// A shifted copy (one pixel in from each side) takes the row-by-row path.
void BM_OffsetCopyEngine(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    EngineImage src(w, h), dst(w, h);
    for (auto _ : state) {
        SoftBitBlt(dst.dc, 1, 1, w - 2, h - 2, src.bm, 0, 0, kSoftRopCopy);
        benchmark::DoNotOptimize(dst.bm->bits[0]);
    }
}

void BM_OffsetCopyPixman(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    PixmanImage src(w, h), dst(w, h);
    for (auto _ : state) {
        // Only the destination pair is (1, 1), as in the engine's call; a 320 x 480 window copies
        // 318 x 478 pixels.
        pixman_image_composite32(PIXMAN_OP_SRC, src.img, nullptr, dst.img, 0, 0, 0, 0, 1, 1, w - 2, h - 2);
        benchmark::DoNotOptimize(dst.px[0]);
    }
}

// Zoom animation frame: the window enlarged from its central three quarters.
void BM_StretchEngine(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    EngineImage src(w, h), dst(w, h);
    // For 320 x 480 the source is 240 x 360 pixels, starting at (40, 60) and leaving an eighth of
    // the window on each side.
    const int sw = w * 3 / 4, sh = h * 3 / 4;
    for (auto _ : state) {
        SoftStretchBlt(dst.dc, 0, 0, w, h, src.bm, w / 8, h / 8, sw, sh, kSoftRopCopy);
        benchmark::DoNotOptimize(dst.bm->bits[0]);
    }
}

void BM_StretchPixman(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    PixmanImage src(w, h), dst(w, h);
    const int sw = w * 3 / 4, sh = h * 3 / 4;
    pixman_transform_t t;
    // Pixman's transform maps destination to source, so enlarging takes a factor below 1, here
    // 0.75.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(sw) / w),
                                pixman_double_to_fixed(static_cast<double>(sh) / h));
    pixman_image_set_transform(src.img, &t);
    pixman_image_set_filter(src.img, PIXMAN_FILTER_NEAREST, nullptr, 0);
    for (auto _ : state) {
        // The source offset is given before the transform, so the margin is scaled up by w / sw.
        // For w = 320, 40 * 320 / 240 gives 53, and the pixel centre 53.5 * 0.75 = 40.125 falls in
        // source column 40, where the engine's rectangle begins.
        pixman_image_composite32(PIXMAN_OP_SRC, src.img, nullptr, dst.img, w / 8 * w / sw, h / 8 * h / sh, 0, 0, 0, 0,
                                 w, h);
        benchmark::DoNotOptimize(dst.px[0]);
    }
}

// The macro is the tail of a call chain and works only after "->". It adds two runs, with range(0)
// the width and range(1) the height.
#define WINDOW_SIZES Args({320, 480})->Args({640, 960})
BENCHMARK(BM_CopyEngine)->WINDOW_SIZES;
BENCHMARK(BM_CopyPixman)->WINDOW_SIZES;
BENCHMARK(BM_OffsetCopyEngine)->WINDOW_SIZES;
BENCHMARK(BM_OffsetCopyPixman)->WINDOW_SIZES;
BENCHMARK(BM_StretchEngine)->WINDOW_SIZES;
BENCHMARK(BM_StretchPixman)->WINDOW_SIZES;

}  // namespace

int main(int argc, char** argv) {
    CreateMainGlobalMan();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyMainGlobalMan();
    return 0;
}
