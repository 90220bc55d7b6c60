#pragma once
// Pictures the community service hands out: solid-colour PNG files made on
// demand (shop logos, avatars, share photos of chosen sizes), and the size of
// an uploaded JPEG or PNG.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace community {

// A width x height PNG of one colour (0xRRGGBB), or empty when the size is
// not between 1 and 4096 or the encoder fails.
std::string makeSolidPng(int width, int height, std::uint32_t rgb);

struct PictureInfo {
    std::string type;  // "image/jpeg" or "image/png"
    int width = 0;
    int height = 0;
};

// Reads the header of a JPEG (first frame marker) or PNG (IHDR); nothing for
// anything else or a header cut short.
std::optional<PictureInfo> sniffPicture(std::string_view bytes);

}  // namespace community
