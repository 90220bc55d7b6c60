// Decoding 256 x 256 tile payloads: the engine's payload decoder (PNG through
// the engine's libpng glue, JPEG through its libjpeg glue) against libpng's
// simplified API and TurboJPEG producing the same 32-bit pixels from the same
// bytes. Each side checks it got a whole tile.

#include <png.h>
#include <turbojpeg.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "bench/map_core/ratio_table.h"
#include "map/engine/core/tiles/tile_decode.h"
#include "map/engine/runtime/global_man.h"

using namespace mapengine;

namespace {

// 262,144 bytes, the length of one decoded tile. DecodeOurs demands exactly this length, and the
// two peers size their output buffers with it.
constexpr int kBytes = 256 * 256 * 4;

// Flat areas, roads and blocks, as a street map tile has.
void Pixel(int x, int y, unsigned char* rgb) {
    // A road is a slanted band six pixels wide along each row, repeating every 97 columns; each
    // row down shifts it two pixels to the left.
    const bool road = (x + 2 * y) % 97 < 6;
    // The integer divisions split the tile into 37 x 29 cells, and every fifth diagonal of cells
    // is park: cell (0, 0) sums to 0, cell (2, 3) to 5. Where a road crosses a park, the road
    // colour wins because it is tested first below.
    const bool park = ((x / 37) + (y / 29)) % 5 == 0;
    rgb[0] = road ? 255 : park ? 200 : 242;
    rgb[1] = road ? 255 : park ? 230 : 239;
    rgb[2] = road ? 255 : park ? 190 : 233;
}

std::vector<unsigned char> PngTile() {
    std::vector<unsigned char> rgb(256 * 256 * 3);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) Pixel(x, y, &rgb[static_cast<size_t>(y * 256 + x) * 3]);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 256;
    image.height = 256;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size it needs, so the tile is encoded twice: once
    // to size the vector, once to fill it. The row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::vector<unsigned char> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr);
    out.resize(size);
    return out;
}

std::vector<unsigned char> JpegTile() {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler has to be in place before jpeg_create_compress, which already reports its
    // failures through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, libjpeg allocates the output with malloc and replaces it as it
    // grows. This function therefore owns the final buffer and frees it below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 256;
    info.image_height = 256;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; the quality comes after them
    // because they install quantisation tables of their own.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(256 * 3);
    // jpeg_write_scanlines advances next_scanline, which serves as both the loop counter and the y
    // of the row being drawn.
    while (info.next_scanline < 256) {
        for (int x = 0; x < 256; ++x) Pixel(x, static_cast<int>(info.next_scanline), &row[static_cast<size_t>(x) * 3]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // buffer and size are final only once jpeg_finish_compress has flushed the last bytes, so the
    // copy waits until then.
    std::vector<unsigned char> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

void DecodeOurs(benchmark::State& state, const std::vector<unsigned char>& tile) {
    std::vector<unsigned char> dest(kBytes + 65536);
    for (auto _ : state) {
        int length = 0;
        const int r = DecodeTilePayload(tile.data(), static_cast<int>(tile.size()), 12, dest.data(),
                                        static_cast<int>(dest.size()), length);
        // SkipWithError does not leave the loop body: the rest of this pass still runs, and the
        // loop ends at its next check.
        if (r != TILE_DECODED || length != kBytes) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The tile is encoded while the argument is built, before the timed loop starts.
void PngOurs(benchmark::State& state) { DecodeOurs(state, PngTile()); }
void JpegOurs(benchmark::State& state) { DecodeOurs(state, JpegTile()); }

void PngLibpng(benchmark::State& state) {
    const std::vector<unsigned char> tile = PngTile();
    std::vector<unsigned char> dest(kBytes);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        bool ok = png_image_begin_read_from_memory(&image, tile.data(), tile.size()) != 0;
        // Set after the header is read, because begin_read fills in the file's own format;
        // finish_read then converts to the one asked for here.
        image.format = PNG_FORMAT_BGRA;
        // The dimensions are checked before finish_read, which writes into a buffer that holds
        // exactly 256 x 256 pixels.
        ok = ok && image.width == 256 && image.height == 256 &&
             png_image_finish_read(&image, nullptr, dest.data(), 0, nullptr) != 0;
        if (!ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(dest.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void JpegTurbo(benchmark::State& state) {
    const std::vector<unsigned char> tile = JpegTile();
    std::vector<unsigned char> dest(kBytes);
    // One handle serves all passes, so creating it is not part of the timing.
    tjhandle handle = tjInitDecompress();
    for (auto _ : state) {
        int w = 0, h = 0, sub = 0, space = 0;
        bool ok =
            tjDecompressHeader3(handle, tile.data(), tile.size(), &w, &h, &sub, &space) == 0 && w == 256 && h == 256;
        // Runs only if the header showed 256 x 256, since dest has room for no more. The pitch of
        // 0 means packed rows.
        ok = ok && tjDecompress2(handle, tile.data(), tile.size(), dest.data(), 256, 0, 256, TJPF_BGRA, 0) == 0;
        if (!ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(dest.data());
    }
    tjDestroy(handle);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    CreateMainGlobalMan();
    // The reporter cuts each name at its last underscore: "PngTileDecode" is the path that pairs
    // two benchmarks, and "Ours" or "Libpng" tells the sides apart.
    benchmark::RegisterBenchmark("BM_PngTileDecode_Ours", PngOurs);
    benchmark::RegisterBenchmark("BM_PngTileDecode_Libpng", PngLibpng);
    benchmark::RegisterBenchmark("BM_JpegTileDecode_Ours", JpegOurs);
    benchmark::RegisterBenchmark("BM_JpegTileDecode_Turbojpeg", JpegTurbo);
    return benchratio::Main(argc, argv);
}
