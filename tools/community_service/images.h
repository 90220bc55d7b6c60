#pragma once
// Pictures the community service hands out, made on demand: shop logos,
// avatars and share photos that look like pictures a person can tell apart
// (a generated scene per picture, the same on every run), and the size of an
// uploaded JPEG or PNG.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace community {

// A width x height PNG of one colour (0xRRGGBB), or empty when the size is
// not between 1 and 4096 or the encoder fails.
std::string makeSolidPng(int width, int height, std::uint32_t rgb);

enum class PictureKind { Photo, Logo, Avatar };

// A width x height PNG of a scene in the colour `rgb` (0xRRGGBB): a photo
// (a landscape, a street front or a close-up), a logo's badge or an avatar's
// head and shoulders. `seed` (the picture's name) picks the scene and its
// details; `caption` (a shop's name) is drawn across the lower part when it
// fits at a readable size. Empty when the size is not between 1 and 4096.
std::string makeScenePng(int width, int height, std::uint32_t rgb, PictureKind kind, std::string_view seed,
                         const std::string& caption = {});
// The kind a picture's name suggests: "avatar…", "logo…", "shop…" or "icon…", else a photo.
PictureKind pictureKindOf(std::string_view name);

struct PictureInfo {
    std::string type;  // "image/jpeg" or "image/png"
    int width = 0;
    int height = 0;
};

// Reads the header of a JPEG (first frame marker) or PNG (IHDR); nothing for
// anything else or a header cut short.
std::optional<PictureInfo> sniffPicture(std::string_view bytes);

}  // namespace community
