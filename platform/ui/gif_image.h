#pragma once
// GIF pictures: the first image of a GIF file (87a or 89a) decoded onto its
// logical screen as RGBA pixels, with the transparency of its graphic
// control block. Animated GIFs are split into single-image files by their
// users and decoded one by one.
//
// Outside input: the screen is at most kMaxGifSide points on each side, a
// colour index outside its table is drawn transparent, LZW codes that do not
// follow the format end the image where they stand (the pixels decoded so far
// stay), and nothing is allocated beyond the screen's pixels and the 4096
// entries of the code table.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/ui/image.h"

namespace platform {

inline constexpr int kMaxGifSide = 4096;

// nullptr for anything that is not a GIF with an image, or a screen larger
// than the bound.
std::shared_ptr<Image> imageFromGIF(std::string_view bytes, double scale = 1);

}  // namespace platform
