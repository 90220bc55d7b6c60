#include "map/engine/runtime/graphics/image_decode.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <memory>
#include <cstring>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/gfx_memory.h"

namespace mapengine {
namespace {

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (n > r->size - r->pos) png_error(png, "read past the end of the data");
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

constexpr png_alloc_size_t kMaxPngChunkBytes = 1u << 20;
constexpr png_uint_32 kMaxPngChunks = 64;
const png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf";
constexpr int kSkippedChunkCount = 6;

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

struct Decoded {
    std::uint8_t* buffer = nullptr;  // pixels, then the alpha plane when hasAlpha
    int width = 0, height = 0;
    bool hasAlpha = false;
    std::uint64_t bytes = 0;
};

inline std::uint32_t Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

void PutPixel(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = static_cast<std::uint8_t>(v >> 24);
    }
}

struct RowFormat {
    int pixelDepth = 0;
    int colorType = 0;
    std::uint32_t lut[256] = {};  // engine pixel of each sample value, for depths up to 8
};

// Palette entries (an index beyond the palette takes its last entry) or grey
// levels scaled to 0..255, by sample value.
void BuildLut(RowFormat& f, const png_color* palette, int paletteSize) {
    const int d = f.pixelDepth;
    if (d > 8) return;
    static const unsigned kGreyScale[9] = {0, 255, 85, 0, 17, 0, 0, 0, 1};
    const int n = 1 << d;
    for (int v = 0; v < n; ++v) {
        if (f.colorType == PNG_COLOR_TYPE_PALETTE) {
            const png_color& c = palette[v < paletteSize ? v : paletteSize - 1];
            f.lut[v] = Rgb(c.red, c.green, c.blue);
        } else {
            const unsigned g = static_cast<unsigned>(v) * kGreyScale[d];
            f.lut[v] = Rgb(g, g, g);
        }
    }
}

// One PNG row into engine pixels (and alpha bytes when `alpha` is set).
void ConvertRow(const std::uint8_t* src, int width, const RowFormat& f, std::uint8_t* dst, std::uint8_t* alpha) {
    const int d = f.pixelDepth;
    if (d == 8) {
        for (int x = 0; x < width; ++x) PutPixel(dst + 4 * x, f.lut[src[x]]);
    } else if (d < 8) {
        // Samples smaller than a byte, most significant bits first.
        const int perByte = 8 / d;
        const unsigned mask = (1u << d) - 1;
        for (int x = 0; x < width; ++x) {
            const unsigned shift = static_cast<unsigned>(8 - d * (x % perByte + 1));
            PutPixel(dst + 4 * x, f.lut[(src[x / perByte] >> shift) & mask]);
        }
    } else if (d == 16) {
        for (int x = 0; x < width; ++x) {
            const unsigned g = src[2 * x];
            PutPixel(dst + 4 * x, Rgb(g, g, g));
        }
    } else if (d == 24) {
        for (int x = 0; x < width; ++x) PutPixel(dst + 4 * x, Rgb(src[3 * x], src[3 * x + 1], src[3 * x + 2]));
    } else if (f.colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {  // 16-bit grey and alpha: high bytes
        for (int x = 0; x < width; ++x) {
            const unsigned g = src[4 * x];
            PutPixel(dst + 4 * x, Rgb(g, g, g));
            alpha[x] = src[4 * x + 2];
        }
    } else {  // 32: RGBA
        for (int x = 0; x < width; ++x) {
            PutPixel(dst + 4 * x, Rgb(src[4 * x], src[4 * x + 1], src[4 * x + 2]));
            alpha[x] = src[4 * x + 3];
        }
    }
}

// Everything that has to be freed when libpng jumps back with an error lives
// here, outside the frame that calls setjmp.
struct DecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    std::uint8_t* row = nullptr;
    std::uint8_t* out = nullptr;
    std::uint8_t* image = nullptr;      // whole 8-bit image of an interlaced file
    std::unique_ptr<RowFormat> format;  // large: kept off the decoding frame
    ~DecodeState() {
        GfxFree(row);
        GfxFree(out);
        GfxFree(image);
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
    }
};

// The frame that calls setjmp holds no object with a destructor and keeps its
// state in `st`, which lives in the caller; a long jump back simply returns false.
bool DecodeInner(DecodeState& st, MemoryReader& reader, Decoded& result) {
    if (setjmp(png_jmpbuf(st.png))) return false;

    png_set_read_fn(st.png, &reader, ReadFromMemory);
    png_set_user_limits(st.png, kMaxDecodedImageSide, kMaxDecodedImageSide);
    // A text, profile or unknown chunk may not make libpng hold more than this,
    // whatever it declares or inflates to, and only so many are kept.
    png_set_chunk_malloc_max(st.png, kMaxPngChunkBytes);
    png_set_chunk_cache_max(st.png, kMaxPngChunks);
    png_set_keep_unknown_chunks(st.png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    // Text and profile chunks mean nothing to a map picture: skipped unread,
    // since libpng would take whatever memory a text chunk declares.
    png_set_keep_unknown_chunks(st.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedChunkCount);
    png_read_info(st.png, st.info);

    const auto width = static_cast<int>(png_get_image_width(st.png, st.info));
    const auto height = static_cast<int>(png_get_image_height(st.png, st.info));
    const int colorType = png_get_color_type(st.png, st.info);
    const int bitDepth = png_get_bit_depth(st.png, st.info);
    const int channels = png_get_channels(st.png, st.info);
    const int pixelDepth = bitDepth * channels;
    const bool interlaced = png_get_interlace_type(st.png, st.info) != PNG_INTERLACE_NONE;
    if (width <= 0 || height <= 0 || width > kMaxDecodedImageSide || height > kMaxDecodedImageSide) return false;
    if (pixelDepth != 1 && pixelDepth != 2 && pixelDepth != 4 && pixelDepth != 8 && pixelDepth != 16 &&
        pixelDepth != 24 && pixelDepth != 32)
        return false;
    if (interlaced && pixelDepth != 8) return false;

    RowFormat& fmt = *st.format;
    fmt.pixelDepth = pixelDepth;
    fmt.colorType = colorType;
    png_colorp pal = nullptr;
    int paletteSize = 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE && (!png_get_PLTE(st.png, st.info, &pal, &paletteSize) || paletteSize <= 0))
        return false;
    BuildLut(fmt, pal, paletteSize);
    const int passes = png_set_interlace_handling(st.png);
    png_read_update_info(st.png, st.info);
    const std::uint64_t rowBytes = png_get_rowbytes(st.png, st.info);
    if (rowBytes < (static_cast<std::uint64_t>(width) * pixelDepth + 7) / 8) return false;

    const bool hasAlpha = pixelDepth == 32;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::uint64_t bytes = pixels * 4 + (hasAlpha ? pixels : 0);
    st.out = static_cast<std::uint8_t*>(GfxAlloc(bytes));
    if (!st.out) return false;
    std::memset(st.out, 0, pixels * 4);
    std::uint8_t* alphaPlane = hasAlpha ? st.out + pixels * 4 : nullptr;

    if (interlaced) {
        // All seven passes land in one 8-bit image; libpng places each pass's pixels.
        st.image = static_cast<std::uint8_t*>(GfxAlloc(rowBytes * static_cast<std::uint64_t>(height)));
        if (!st.image) return false;
        std::memset(st.image, 0, rowBytes * static_cast<std::uint64_t>(height));
        for (int pass = 0; pass < passes; ++pass)
            for (int y = 0; y < height; ++y)
                png_read_row(st.png, st.image + rowBytes * static_cast<std::uint64_t>(y), nullptr);
        for (int y = 0; y < height; ++y)
            ConvertRow(st.image + rowBytes * static_cast<std::uint64_t>(y), width, fmt,
                       st.out + static_cast<std::uint64_t>(y) * width * 4, nullptr);
    } else {
        st.row = static_cast<std::uint8_t*>(GfxAlloc(rowBytes));
        if (!st.row) return false;
        for (int y = 0; y < height; ++y) {
            png_read_row(st.png, st.row, nullptr);
            ConvertRow(st.row, width, fmt, st.out + static_cast<std::uint64_t>(y) * width * 4,
                       alphaPlane ? alphaPlane + static_cast<std::uint64_t>(y) * width : nullptr);
        }
    }
    result.buffer = st.out;
    st.out = nullptr;
    result.width = width;
    result.height = height;
    result.hasAlpha = hasAlpha;
    result.bytes = bytes;
    return true;
}

bool Decode(const void* data, int size, Decoded& result) {
    if (!data || size <= 8) return false;
    MemoryReader reader{static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size), 0};
    DecodeState st;  // frees everything, also after an error
    st.format = std::make_unique<RowFormat>();
    st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!st.png) return false;
    st.info = png_create_info_struct(st.png);
    st.endInfo = png_create_info_struct(st.png);
    if (!st.info || !st.endInfo) return false;
    return DecodeInner(st, reader, result);
}

}  // namespace

std::uint8_t* DecodePngTile(const void* data, int* size) {
    if (!size) return nullptr;
    Decoded d;
    if (!Decode(data, *size, d)) return nullptr;
    *size = static_cast<int>(d.bytes);
    return d.buffer;
}

tagSoftBitmap* DecodePngToSoftBitmap(const void* data, int* size) {
    if (!size) return nullptr;
    Decoded d;
    if (!Decode(data, *size, d)) return nullptr;
    const CVMainGlobalMan* g = GetGlobalMan();
    const int depth = g && g->m_nPixelDepth ? g->m_nPixelDepth : 32;
    const std::uint8_t* alpha = d.hasAlpha ? d.buffer + static_cast<std::uint64_t>(d.width) * d.height * 4 : nullptr;
    tagSoftBitmap* bm = CreateSoftBitmapEx(d.width, d.height, depth, d.buffer, alpha);
    GfxFree(d.buffer);
    if (bm) *size = static_cast<int>(d.bytes);
    return bm;
}

}  // namespace mapengine
