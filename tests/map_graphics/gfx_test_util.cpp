/*
 * Gives the graphics tests a bitmap they can draw into and read back, a brute-force coverage
 * reference to compare rendering with, and PNG output in two forms. Canvas ties a context to its
 * bitmap and addresses pixels straight in the bitmap's memory. The coverage function shares no
 * code with the canvas, only counting sample points inside a polygon. PNGs go either to a file in
 * the failure folder or, through libpng write callbacks, into a byte vector.
 */
#include "gfx_test_util.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tests/support/scratch_folder.h"

namespace gfxtest {

using namespace mapengine;

Canvas::Canvas(int width, int height, std::uint32_t fill) : w(width), h(height) {
    dc = CSoftDC::Create();
    bm = CreateSoftBitmap(w, h, 32, nullptr);
    if (!dc || !bm) return;
    // Selecting hands back the bitmap the context held before, which is deleted here because
    // nothing else refers to it.
    DeleteSoftBitmap(SelectSoftBitmap(dc, bm));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Set(x, y, fill);
}

Canvas::~Canvas() {
    DeleteSoftDC(dc);
    DeleteSoftBitmap(bm);
}

// The stride counts bytes, so the row is found first and x then steps in 32-bit pixels. Neither
// coordinate is checked: callers stay within 0..w-1 and 0..h-1.
std::uint32_t Canvas::At(int x, int y) const {
    return reinterpret_cast<const std::uint32_t*>(bm->bits + y * bm->stride)[x];
}
void Canvas::Set(int x, int y, std::uint32_t v) { reinterpret_cast<std::uint32_t*>(bm->bits + y * bm->stride)[x] = v; }
std::vector<std::uint32_t> Canvas::Pixels() const {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(At(x, y));
    return out;
}

std::vector<double> SupersampledCoverage(const std::vector<std::pair<double, double>>& poly, int w, int h, int grid) {
    std::vector<double> cov(static_cast<std::size_t>(w) * h, 0.0);
    const std::size_t n = poly.size();
    for (int py = 0; py < h; ++py) {
        for (int sy = 0; sy < grid; ++sy) {
            const double y = py + (sy + 0.5) / grid;
            // Winding crossings of this sample row, then count samples per pixel.
            std::vector<std::pair<double, int>> xs;
            for (std::size_t i = 0; i < n; ++i) {
                const auto [x1, y1] = poly[i];
                const auto [x2, y2] = poly[(i + 1) % n];
                // Half-open in y, so a vertex lying on the sample row counts once: for edges 0 to
                // 2 and 2 to 4 at y = 2, only the second matches. Horizontal edges never match,
                // which keeps the division below from dividing by zero.
                if ((y1 <= y && y2 > y) || (y2 <= y && y1 > y)) {
                    const double x = x1 + (y - y1) * (x2 - x1) / (y2 - y1);
                    xs.emplace_back(x, y2 > y1 ? 1 : -1);
                }
            }
            // Sorted by x, so the winding sum of a sample can stop at the first crossing to its
            // right.
            std::sort(xs.begin(), xs.end());
            for (int px = 0; px < w; ++px) {
                int hits = 0;
                for (int sx = 0; sx < grid; ++sx) {
                    const double x = px + (sx + 0.5) / grid;
                    int wind = 0;
                    for (const auto& [cx, d] : xs) {
                        if (cx > x) break;
                        wind += d;
                    }
                    if (wind != 0) ++hits;
                }
                // With a grid of 16, a half-covered pixel gains 8 / 256 from each of its 16 sample
                // rows, 0.5 in all.
                cov[static_cast<std::size_t>(py) * w + px] += static_cast<double>(hits) / (grid * grid);
            }
        }
    }
    return cov;
}

std::string DumpGrey(const std::string& name, const std::vector<int>& grey, int w, int h) {
    const std::string path = testsupport::failureFolder() + "/" + name + ".png";
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> px(grey.size());
    for (std::size_t i = 0; i < grey.size(); ++i) px[i] = static_cast<png_byte>(std::clamp(grey[i], 0, 255));
    png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr);
    return path;
}

namespace {
void WriteToVector(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}
// Passed explicitly because libpng would otherwise use its default flush, which treats the io
// pointer as a FILE*.
void NoFlush(png_structp) {}
}  // namespace

std::vector<std::uint8_t> WritePng(const PngSpec& spec) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here; the empty result tells the caller that writing
    // failed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, WriteToVector, NoFlush);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> pal;
    for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3)
        pal.push_back(png_color{spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    png_write_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows;
    for (int y = 0; y < spec.height; ++y)
        rows.push_back(const_cast<png_bytep>(spec.rows.data() + static_cast<std::size_t>(y) * rowBytes));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace gfxtest
