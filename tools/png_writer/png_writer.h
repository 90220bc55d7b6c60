#pragma once
// Writes pictures as PNG: 8 bits a channel, RGB or RGBA, no interlace,
// libpng's default compression and filters, nothing but the header, the
// image data and the end. The same pixels always give the same bytes, which
// the bundle images committed from the generators rely on.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pngwriter {

enum class Channels { Rgb = 3, Rgba = 4 };

// The largest width or height written; larger pictures are refused.
constexpr int kMaxSide = 1 << 16;

// Fills row `y` (top first) of `width` pixels, 3 or 4 bytes each.
using RowFiller = std::function<void(int y, std::uint8_t* row)>;

// The PNG bytes of a `width` x `height` picture whose rows `fill` gives;
// empty when a side is not in 1..kMaxSide or libpng refuses.
std::string encode(int width, int height, Channels channels, const RowFiller& fill);

// The same for RGB pixels given as 0x..RRGGBB words (the top byte is ignored).
std::string encodeRgb(int width, int height, const std::function<std::uint32_t(int x, int y)>& pixel);
// Row-major 0x..RRGGBB words; empty when `pixels` holds fewer than width x height.
std::string encodeRgb(int width, int height, const std::vector<std::uint32_t>& pixels);

// Writes `png` to `path`; false when it is empty or the file cannot be written whole.
bool writeFile(const std::string& path, const std::string& png);

}  // namespace pngwriter
