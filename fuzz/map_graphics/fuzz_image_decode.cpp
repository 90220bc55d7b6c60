// PNG data and packed DIBs from arbitrary bytes: decoding fails cleanly or
// yields a bitmap whose every pixel can be read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/image_decode.h"
#include "map/engine/runtime/graphics/soft_dc.h"

using namespace mapengine;

namespace {

unsigned Touch(const tagSoftBitmap* bm) {
    unsigned sum = 0;
    const std::size_t bytes = static_cast<std::size_t>(bm->stride) * bm->height;
    for (std::size_t i = 0; i < bytes; ++i) sum += bm->bits[i];
    if (bm->alpha)
        for (std::size_t i = 0; i < static_cast<std::size_t>(bm->width) * bm->height; ++i) sum += bm->alpha[i];
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CreateMainGlobalMan();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 22)) return 0;
    // An exact-size copy, so any read past the input is caught.
    std::vector<std::uint8_t> input(data + 1, data + size);
    volatile unsigned sink = 0;
    if (data[0] & 1) {
        tagSoftBitmap* bm = CreateSoftBitmapFromDib(input.data(), input.size());
        if (bm) {
            sink = sink + Touch(bm);
            DeleteSoftBitmap(bm);
        }
        return 0;
    }
    int n = static_cast<int>(input.size());
    if (std::uint8_t* px = DecodePngTile(input.data(), &n)) {
        for (int i = 0; i < n; ++i) sink = sink + px[i];
        EngineFree(px);
    }
    n = static_cast<int>(input.size());
    if (tagSoftBitmap* bm = DecodePngToSoftBitmap(input.data(), &n)) {
        sink = sink + Touch(bm);
        DeleteSoftBitmap(bm);
    }
    return 0;
}
