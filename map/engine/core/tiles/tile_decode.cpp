#include "map/engine/core/tiles/tile_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/image_decode.h"

namespace mapengine {

namespace {

constexpr int kDepth = 32;
constexpr int kTileBytes = kTileSide * kTileSide * 4;

bool IsEmptyRecord(const unsigned char* p, int length) {
    return length >= kEmptyTileRecordSize && std::memcmp(p, "taon", 4) == 0;
}

bool IsPng(const unsigned char* p, int length) { return length >= 4 && std::memcmp(p + 1, "PNG", 3) == 0; }

bool IsJfif(const unsigned char* p, int length) { return length >= 10 && std::memcmp(p + 6, "JFIF", 4) == 0; }

// The size a PNG announces in its header chunk, read before anything is decoded.
bool PngIsTileSized(const unsigned char* p, int length) {
    if (length < 24 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
    auto be = [p](int at) {
        return static_cast<unsigned>(p[at]) << 24 | static_cast<unsigned>(p[at + 1]) << 16 |
               static_cast<unsigned>(p[at + 2]) << 8 | p[at + 3];
    };
    return be(16) == static_cast<unsigned>(kTileSide) && be(20) == static_cast<unsigned>(kTileSide);
}

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

// Any libjpeg error ends the decode at once: back to the glue, which destroys
// the decompressor and gives none.
[[noreturn]] void OnJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(error->back, 1);
}

void QuietMessage(j_common_ptr) {}

// A file of thousands of tiny scans would keep the decoder busy for minutes.
constexpr int kMaxJpegScans = 200;

void CountScans(j_common_ptr info) {
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans)
        info->err->error_exit(info);
}

}  // namespace

std::uint32_t EmptyTileColour(int level) { return level < 10 ? 0xFFF2F0EBu : 0xFFF5F3F0u; }

namespace {

// The JPEG glue. With `into` (of `room` bytes) the pixels are written there
// when they fit, instead of into a new buffer.
unsigned char* DecodeJpeg(const unsigned char* data, int& length, int& width, int& height, int& depth,
                          unsigned char* into, int room) {
    const int size = length;
    if (data == nullptr || size < 12 || data[0] != 0xFF || data[1] != 0xD8 || data[size - 2] != 0xFF ||
        data[size - 1] != 0xD9 || std::memcmp(data + 6, "JFIF", 4) != 0)
        return nullptr;

    // Everything the error path frees lives outside the jump's reach.
    jpeg_decompress_struct info;
    JpegError error;
    jpeg_progress_mgr progress{};
    unsigned char* volatile row = nullptr;
    unsigned char* volatile out = nullptr;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnJpegError;
    // Warnings on damaged data are not worth a line on the console.
    error.manager.output_message = QuietMessage;
    if (setjmp(error.back) != 0) {
        jpeg_destroy_decompress(&info);
        EngineFree(row);
        if (out != into) EngineFree(out);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    // A tile needs far less than this; a progressive file may not ask for more.
    info.mem->max_memory_to_use = 16l << 20;
    progress.progress_monitor = CountScans;
    info.progress = &progress;
    jpeg_mem_src(&info, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_RGB || info.image_width != static_cast<JDIMENSION>(kTileSide) ||
        info.image_height != static_cast<JDIMENSION>(kTileSide)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    // Three-component images come out as display pixels straight away where
    // the library offers that layout (0xFF alpha, then R, G, B in a
    // little-endian word); everything else goes through the row buffer.
    bool direct = false;
    if (info.jpeg_color_space == JCS_GRAYSCALE || info.jpeg_color_space == JCS_YCbCr) info.out_color_space = JCS_RGB;
#ifdef JCS_EXTENSIONS
    if (info.jpeg_color_space == JCS_YCbCr && info.num_components == 3) {
        info.out_color_space = JCS_EXT_BGRA;
        direct = true;
    }
#endif
    const int w = kTileSide;
    const int h = kTileSide;
    const int c = info.num_components;
    const int rowBytes = ((w * kDepth + 31) / 8) & ~3;
    const int total = h * rowBytes + (c == 4 ? w * h : 0);
    jpeg_start_decompress(&info);
    // Only two-, three- and four-component images whose output keeps that
    // many components are turned into pixels.
    if ((c != 2 && c != 3 && c != 4) || info.output_components != (direct ? 4 : c)) {
        jpeg_destroy_decompress(&info);
        return nullptr;
    }
    if (!direct) row = static_cast<unsigned char*>(EngineAlloc(w * c));
    out = into != nullptr && room >= total ? into : static_cast<unsigned char*>(EngineAlloc(total));
    if ((!direct && row == nullptr) || out == nullptr) {
        jpeg_destroy_decompress(&info);
        EngineFree(row);
        if (out != into) EngineFree(out);
        return nullptr;
    }
    // Every row is written below; only the plane after the rows starts as zero.
    std::memset(out + static_cast<size_t>(h) * rowBytes, 0, static_cast<size_t>(total - h * rowBytes));
    while (direct && static_cast<int>(info.output_scanline) < h) {
        JSAMPROW rows[8];
        const int first = static_cast<int>(info.output_scanline);
        for (int k = 0; k < 8; ++k) rows[k] = out + static_cast<size_t>(std::min(first + k, h - 1)) * rowBytes;
        if (jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(std::min(8, h - first))) == 0) break;
    }
    for (int y = 0; !direct && y < h; ++y) {
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        auto* pixels = reinterpret_cast<std::uint32_t*>(out + static_cast<size_t>(y) * rowBytes);
        for (int x = 0; x < w; ++x) {
            const unsigned char* s = row + x * c;
            pixels[x] = c == 2 ? 0xFF000000u | s[0] * 0x010101u
                               : 0xFF000000u | static_cast<std::uint32_t>(s[0]) << 16 |
                                     static_cast<std::uint32_t>(s[1]) << 8 | s[2];
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    EngineFree(row);
    length = total;
    width = w;
    height = h;
    depth = kDepth;
    return out;
}

}  // namespace

unsigned char* DecodeJpegTile(const unsigned char* data, int& length, int& width, int& height, int& depth) {
    return DecodeJpeg(data, length, width, height, depth, nullptr, 0);
}

int DecodeTilePayload(const unsigned char* payload, int length, int level, unsigned char* dest, int destSize,
                      int& outLength) {
    outLength = 0;
    if (payload == nullptr || length <= 0) return TILE_INVALID;
    if (IsEmptyRecord(payload, length)) {
        if (payload[4] != 0) return TILE_NO_PICTURE;
        if (dest == nullptr || destSize < kTileBytes) return TILE_FAILED;
        auto* pixels = reinterpret_cast<std::uint32_t*>(dest);
        const std::uint32_t colour = EmptyTileColour(level);
        for (int i = 0; i < kTileSide * kTileSide; ++i) pixels[i] = colour;
        outLength = kDepth * 8192;
        return TILE_BACKGROUND;
    }
    unsigned char* decoded = nullptr;
    int decodedLength = length;
    if (IsPng(payload, length)) {
        if (!PngIsTileSized(payload, length)) return TILE_FAILED;
        decoded = DecodePngTile(payload, &decodedLength);
    } else if (IsJfif(payload, length)) {
        int w = 0, h = 0, d = 0;
        // Straight into the destination when the whole tile fits there.
        decoded = DecodeJpeg(payload, decodedLength, w, h, d, dest, destSize);
        if (decoded != nullptr && decoded == dest) {
            outLength = decodedLength;
            return TILE_DECODED;
        }
    } else {
        return TILE_INVALID;
    }
    if (decoded == nullptr) return TILE_FAILED;
    const int n = decodedLength < destSize ? decodedLength : destSize;
    if (dest != nullptr && n > 0) std::memcpy(dest, decoded, static_cast<size_t>(n));
    outLength = dest != nullptr && n > 0 ? n : 0;
    EngineFree(decoded);
    return TILE_DECODED;
}

}  // namespace mapengine
