// Decoding 256 x 256 map tiles from PNG: the engine's decoder against libpng's
// simplified API producing the same BGRA pixels. The tiles are written with
// libpng at start-up: an RGB one and a palette one, with map-like content.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <vector>

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/graphics/image_decode.h"

using namespace mapengine;

namespace {

// Write callback for libpng: the io pointer is the vector given to png_set_write_fn, and each
// chunk of output is appended to it.
void Append(png_structp png, png_bytep d, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), d, d + n);
}
// Must be passed although it does nothing: with a null flush function libpng falls back to its
// stdio one, which would treat the vector as a FILE.
void NoFlush(png_structp) {}

// Flat areas, roads and a few blocks, as a street map tile has.
std::uint8_t Category(int x, int y) {
    // The order of the tests decides overlaps: road over park over building. The second road is
    // seven pixels wide and centred on x = 128 + y / 3, so row 90 has it at columns 155 to 161.
    if ((x + 2 * y) % 97 < 6 || std::abs(x - 128 - (y / 3)) < 4) return 3;  // roads
    if (((x / 37) + (y / 29)) % 5 == 0) return 2;                           // park
    if (((x / 23) * 7 + (y / 19) * 3) % 11 == 0) return 1;                  // building
    return 0;
}

std::vector<std::uint8_t> Tile(bool palette) {
    // Indexed by Category's result; the same rows become the palette of the palette tile.
    static const std::uint8_t kColors[4][3] = {{242, 239, 233}, {217, 208, 201}, {200, 230, 190}, {255, 255, 255}};
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in the libpng calls below jumps back here, and the caller gets an empty tile.
    if (setjmp(png_jmpbuf(png))) return {};
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, 256, 256, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color pal[4];
    for (int i = 0; i < 4; ++i) pal[i] = png_color{kColors[i][0], kColors[i][1], kColors[i][2]};
    // A palette image needs its palette set before png_write_info, which writes it out ahead of
    // the pixel rows.
    if (palette) png_set_PLTE(png, info, pal, 4);
    png_write_info(png, info);
    // One index byte per pixel, or three colour bytes.
    std::vector<std::uint8_t> row(palette ? 256 : 768);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t c = Category(x, y);
            if (palette) {
                row[x] = c;
            } else {
                // Subtracts 0 to 3 from all three channels, so RGB areas are not quite flat: at x
                // = 5, y = 2, (5 ^ 2) & 3 is 3 and the ground becomes 239, 236, 230. The smallest
                // channel is 190, so nothing wraps.
                for (int k = 0; k < 3; ++k) row[3 * x + k] = static_cast<std::uint8_t>(kColors[c][k] - ((x ^ y) & 3));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void BM_DecodeEngine(benchmark::State& state) {
    const auto tile = Tile(state.range(0) != 0);
    for (auto _ : state) {
        // Set anew in each pass because the decoder takes it through a non-const pointer.
        int size = static_cast<int>(tile.size());
        std::uint8_t* px = DecodePngTile(tile.data(), &size);
        benchmark::DoNotOptimize(px);
        // The decoder returns a buffer the caller must free, so the engine's time includes the
        // release, while the libpng side writes into one buffer throughout.
        EngineFree(px);
    }
}

void BM_DecodeLibpngSimplified(benchmark::State& state) {
    const auto tile = Tile(state.range(0) != 0);
    std::vector<std::uint8_t> px(256 * 256 * 4);
    for (auto _ : state) {
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&img, tile.data(), tile.size());
        // Chosen after begin_read, which sets the file's format; both kinds of tile then come out
        // as four bytes a pixel.
        img.format = PNG_FORMAT_BGRA;
        png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
        benchmark::DoNotOptimize(px[0]);
    }
}

// Argument: 0 an RGB tile, 1 a palette tile.
BENCHMARK(BM_DecodeEngine)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeLibpngSimplified)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    CreateMainGlobalMan();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyMainGlobalMan();
    return 0;
}
