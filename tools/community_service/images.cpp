#include "tools/community_service/images.h"

#include <png.h>

#include <vector>

namespace community {
namespace {

void appendToString(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void flushNothing(png_structp) {}

unsigned readBig16(std::string_view bytes, std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

std::uint32_t readBig32(std::string_view bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(readBig16(bytes, at)) << 16) | readBig16(bytes, at + 2);
}

}  // namespace

std::string makeSolidPng(int width, int height, std::uint32_t rgb) {
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return {};
    std::string out;
    // libpng 1.6 wants its own version string here.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[x * 3] = static_cast<png_byte>((rgb >> 16) & 0xff);
        row[x * 3 + 1] = static_cast<png_byte>((rgb >> 8) & 0xff);
        row[x * 3 + 2] = static_cast<png_byte>(rgb & 0xff);
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendToString, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<PictureInfo> sniffPicture(std::string_view bytes) {
    static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.substr(0, 8) == kPngSignature) {
        if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
        return PictureInfo{"image/png", static_cast<int>(readBig32(bytes, 16)), static_cast<int>(readBig32(bytes, 20))};
    }
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
        const unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const unsigned length = readBig16(bytes, at + 2);
        if (length < 2) return std::nullopt;
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (at + 9 > bytes.size()) return std::nullopt;
            return PictureInfo{"image/jpeg", static_cast<int>(readBig16(bytes, at + 7)),
                               static_cast<int>(readBig16(bytes, at + 5))};
        }
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace community
