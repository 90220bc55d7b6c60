// The tips picture comes from a download: any bytes split into at most the
// bounded number of frames and bytes, and every frame decodes, or not, within
// the picture bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/gif_image.h"
#include "speech/Source/Common/Advertise/advertise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string gif(reinterpret_cast<const char*>(data), size);
    AnimatedGifFrames split = AnimatedGif::decodeGIF(gif);
    size_t bytes = 0;
    for (const auto& frame : split.frames) bytes += frame.size();
    if (split.frames.size() > AnimatedGif::kMaxFrames || bytes > AnimatedGif::kMaxSplitBytes) std::abort();
    if (split.frameDelays.size() != split.frames.size()) std::abort();
    auto images = AnimatedGif::frameImages(split);
    size_t pixels = 0;
    for (const auto& image : images) {
        if (image->pixelWidth() > platform::kMaxGifSide || image->pixelHeight() > platform::kMaxGifSide) std::abort();
        pixels += (size_t)image->pixelWidth() * (size_t)image->pixelHeight();
    }
    if (pixels > AnimatedGif::kMaxAnimationPixels) std::abort();
    // The file itself, read as one picture.
    (void)platform::imageFromGIF(gif);
    return 0;
}
