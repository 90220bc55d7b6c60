// A camera photo (3264 x 2448, opaque RGBA) prepared for upload as the share
// composer does: scaled by the larger of 640/w and 640/h and centre-cropped to
// 640 x 640 (ImageUtil::imageCenterInSize), against pixman's bilinear filter
// sampling the same positions of the same pixels. Before timing, both results
// are compared; a difference of more than one level fails the benchmark.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Classes/shell/image_util.h"

namespace {

constexpr int kPhotoWidth = 3264, kPhotoHeight = 2448, kSide = 640;

// Smooth gradients with grain, as a photo has: neighbouring pixels differ,
// but not wildly.
const std::vector<uint8_t>& photoPixels() {
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> out(static_cast<size_t>(kPhotoWidth) * kPhotoHeight * 4);
        uint32_t seed = 12345;
        for (int y = 0; y < kPhotoHeight; ++y)
            for (int x = 0; x < kPhotoWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = static_cast<int>(seed >> 28) - 8;
                uint8_t* p = &out[(static_cast<size_t>(y) * kPhotoWidth + x) * 4];
                p[0] = static_cast<uint8_t>(std::clamp(x * 255 / kPhotoWidth + grain, 0, 255));
                p[1] = static_cast<uint8_t>(std::clamp(y * 255 / kPhotoHeight + grain, 0, 255));
                p[2] = static_cast<uint8_t>(
                    std::clamp(128 + static_cast<int>(60 * std::sin(x * 0.01 + y * 0.007)) + grain, 0, 255));
                p[3] = 255;
            }
        return out;
    }();
    return px;
}

std::shared_ptr<const platform::Image> photo() {
    static const std::shared_ptr<const platform::Image> image =
        platform::Image::fromPixels(kPhotoWidth, kPhotoHeight, photoPixels());
    return image;
}

std::vector<uint8_t> ours() { return ImageUtil::imageCenterInSize(photo(), {kSide, kSide})->pixels(); }

// The same drawing as a pixman transform: destination pixel centres map to
// source positions by the scale and the crop's offset; the edges repeat the
// border pixels, as our sampling clamps to them.
std::vector<uint8_t> pixman() {
    static pixman_image_t* source = [] {
        auto* bits = const_cast<uint8_t*>(photoPixels().data());
        pixman_image_t* img = pixman_image_create_bits(PIXMAN_a8b8g8r8, kPhotoWidth, kPhotoHeight,
                                                       reinterpret_cast<uint32_t*>(bits), kPhotoWidth * 4);
        const double s = std::max(static_cast<double>(kSide) / kPhotoWidth, static_cast<double>(kSide) / kPhotoHeight);
        const double ox = (kSide - kPhotoWidth * s) / 2, oy = (kSide - kPhotoHeight * s) / 2;
        pixman_transform_t t;
        pixman_transform_init_identity(&t);
        t.matrix[0][0] = pixman_double_to_fixed(1 / s);
        t.matrix[1][1] = pixman_double_to_fixed(1 / s);
        t.matrix[0][2] = pixman_double_to_fixed(-ox / s);
        t.matrix[1][2] = pixman_double_to_fixed(-oy / s);
        pixman_image_set_transform(img, &t);
        pixman_image_set_filter(img, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(img, PIXMAN_REPEAT_PAD);
        return img;
    }();
    std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 4);
    pixman_image_t* dest =
        pixman_image_create_bits(PIXMAN_a8b8g8r8, kSide, kSide, reinterpret_cast<uint32_t*>(out.data()), kSide * 4);
    pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, dest, 0, 0, 0, 0, 0, 0, kSide, kSide);
    pixman_image_unref(dest);
    return out;
}

// Both sides checked once against each other before either is timed.
bool sameWithinOneLevel(benchmark::State& state) {
    static const int worst = [] {
        auto a = ours(), b = pixman();
        int w = 0;
        for (size_t i = 0; i < a.size(); ++i) w = std::max(w, std::abs(a[i] - b[i]));
        return w;
    }();
    state.counters["max_level_difference"] = worst;
    if (worst > 1) state.SkipWithError("the two results differ by more than one level");
    return worst <= 1;
}

void BM_CenterInSize_Corvane(benchmark::State& state) {
    if (!sameWithinOneLevel(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(ImageUtil::imageCenterInSize(photo(), {kSide, kSide}));
}

void BM_CenterInSize_PixmanBilinear(benchmark::State& state) {
    if (!sameWithinOneLevel(state)) return;
    for (auto _ : state) benchmark::DoNotOptimize(pixman());
}

}  // namespace

BENCHMARK(BM_CenterInSize_Corvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CenterInSize_PixmanBilinear)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
