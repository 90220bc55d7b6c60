#pragma once
// PNG data held in memory (map tiles, icons) decoded with libpng into engine
// pixels: 0xFF000000 | R << 16 | G << 8 | B, rows of width x 4 bytes, top row
// first, followed by a width x height alpha plane for images with alpha.
// Images larger than 4096 x 4096 are refused before any pixel memory is taken.
#include <cstdint>

#include "map/engine/runtime/graphics/soft_dc.h"

namespace mapengine {

constexpr int kMaxDecodedImageSide = 4096;

// `size` holds the data's length on entry and receives the byte count of the
// returned buffer (from the engine allocator; free with EngineFree). Null on failure.
std::uint8_t* DecodePngTile(const void* data, int* size);
// The same decoding as a new bitmap at the engine depth, with an alpha plane for RGBA images.
tagSoftBitmap* DecodePngToSoftBitmap(const void* data, int* size);

}  // namespace mapengine
