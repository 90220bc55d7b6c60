#pragma once

// Tile payloads as the tile service sends them and the caches keep them: a
// PNG image, a JPEG (JFIF) image, or the 20-byte empty-tile record ("taon",
// a flag byte, zeros). Decoded tiles are 256 x 256 display pixels
// (0xAARRGGBB, rows top first); images of any other size are refused before
// their pixels are allocated.

#include <cstdint>

#include "map/engine/core/storage/grid_data.h"

namespace mapengine {

inline constexpr int kTileSide = 256;

enum ETileDecodeResult {
    TILE_DECODED = 0,     // pixels copied into the destination
    TILE_BACKGROUND = 1,  // empty tile drawn as the background colour
    TILE_NO_PICTURE = 2,  // empty tile that draws nothing
    TILE_INVALID = 3,     // not a tile payload at all
    TILE_FAILED = 4,      // looked like an image but did not decode
};

// The background colour of an empty tile at `level`.
std::uint32_t EmptyTileColour(int level);

// Decodes `payload` into `dest` (at most destSize bytes); `outLength`
// receives the bytes written.
int DecodeTilePayload(const unsigned char* payload, int length, int level, unsigned char* dest, int destSize,
                      int& outLength);

// A JFIF image of 256 x 256 into a new engine buffer (free with EngineFree):
// opaque pixels, followed for four-component images by a zeroed plane of one
// byte per pixel. `length` holds the data's length on entry and receives the
// buffer's. Null for anything else or any decoding error.
unsigned char* DecodeJpegTile(const unsigned char* data, int& length, int& width, int& height, int& depth);

}  // namespace mapengine
