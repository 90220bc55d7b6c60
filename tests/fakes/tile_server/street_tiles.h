#pragma once
// The local tile service's map: a legible synthetic town drawn from the
// world position of each pixel, so neighbouring tiles join and the same tile
// is always the same picture. Streets run on a slightly irregular grid
// (arterial roads every 1.6 km, streets every 200 m, shown as the level
// allows), blocks between them are built up or, by a hash of the block, parks
// or squares; a lake with a park shore lies west of the seed shops and a
// river winds through the town.
//
// Positions are the engine's world units (Mercator metres, y growing north);
// a tile (column, row) at a level covers 256 pixels of 2^(18 - level) units
// each, its top edge at (row + 1) * tile size.

#include <cstdint>
#include <string>

namespace fakes {

// 0xAARRGGBB of the map at world position (x, y) seen at `level`.
std::uint32_t StreetMapPixel(int level, double x, double y);
// The 256 x 256 PNG of tile (column, row) at level.
std::string StreetTilePng(int level, int column, int row);

}  // namespace fakes
