// Pictures arrive from servers and photo files: decoding any bytes must give
// an image or nothing, and whatever decodes must survive encoding and drawing.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ui/bitmap_context.h"
#include "platform/ui/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    auto img = platform::Image::fromData(bytes);
    if (!img) return 0;
    if (static_cast<size_t>(img->pixelWidth()) * static_cast<size_t>(img->pixelHeight()) > 1u << 20) return 0;
    auto png = platform::imagePNGRepresentation(*img);
    if (png) {
        auto back = platform::Image::fromData(*png);
        if (!back || back->pixels() != img->pixels()) __builtin_trap();
    }
    platform::BitmapContext ctx({16, 16});
    ctx.drawImage(*img, {-3, -3, 22, 22});
    return 0;
}
