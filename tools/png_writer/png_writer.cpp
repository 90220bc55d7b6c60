/*
 * Encodes pictures as PNG bytes in a string through libpng, and writes such bytes to a path. The
 * vector form of encodeRgb wraps its words in a pixel function for the other form, which fills
 * rows for encode. An empty string means failure, and writeFile turns it down.
 */
#include "tools/png_writer/png_writer.h"

#include <png.h>

#include <cstdio>

namespace pngwriter {
namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Passed explicitly because libpng's default flush would treat the string as a FILE.
void flushNothing(png_structp) {}

}  // namespace

std::string encode(int width, int height, Channels channels, const RowFiller& fill) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return "";
    // Everything with a destructor lives outside the jump's reach.
    std::string out;
    std::vector<png_byte> row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return "";
    png_infop info = png_create_info_struct(png);
    // A libpng error in any call below jumps back here, and the partial output is dropped.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == Channels::Rgba ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One buffer serves every row, so bytes that fill leaves unset keep the previous row's values.
    for (int y = 0; y < height; ++y) {
        fill(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string encodeRgb(int width, int height, const std::function<std::uint32_t(int x, int y)>& pixel) {
    return encode(width, height, Channels::Rgb, [&](int y, std::uint8_t* row) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixel(x, y);
            row[x * 3] = static_cast<std::uint8_t>(p >> 16);
            row[x * 3 + 1] = static_cast<std::uint8_t>(p >> 8);
            row[x * 3 + 2] = static_cast<std::uint8_t>(p);
        }
    });
}

std::string encodeRgb(int width, int height, const std::vector<std::uint32_t>& pixels) {
    // Dividing avoids an overflowing width x height: 10 pixels at width 4 hold 2 whole rows, so
    // height 3 is refused.
    if (width < 1 || height < 1 || pixels.size() / static_cast<std::size_t>(width) < static_cast<std::size_t>(height))
        return "";
    return encodeRgb(width, height, [&](int x, int y) {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    });
}

bool writeFile(const std::string& path, const std::string& png) {
    if (png.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool whole = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // Closing flushes buffered bytes and can fail itself; it is called first so that a short write
    // still closes the file.
    return std::fclose(f) == 0 && whole;
}

}  // namespace pngwriter
