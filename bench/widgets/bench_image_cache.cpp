// Pictures of a list: fifty 120 x 120 shop logos already in the image cache.
//   hit:  one cached file to a decoded image, through the cache, against
//         reading the file and decoding it with libpng / libjpeg directly;
//   pool: fifty image controls loading their logos on the image-load pool
//         (four threads) with the hand-over to the main loop, against four
//         plain threads reading and decoding the same fifty files.
// Argument: 0 PNG logos, 1 JPEG logos. Both sides check every decode.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <stdlib.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Classes/shell/widgets/async_image_view.h"
#include "Classes/shell/widgets/image_cache.h"
#include "Classes/shell/widgets/image_load_pool.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/image.h"

using namespace platform;

namespace {

// Both the fixture builder and the checks use this count: an iteration of the pool cases passes
// only when exactly this many pictures come out.
constexpr int kLogos = 50;
constexpr int kSide = 120;

// Index 0 holds the PNG set and 1 the JPEG set, the same numbers the benchmarks take as their
// argument. Entry i of urls and entry i of paths name the same picture.
struct Logos {
    std::vector<std::string> urls[2];
    std::vector<std::string> paths[2];
};

// Photo-like logos: gradients with a little texture, so both codecs work for it.
std::shared_ptr<Image> logo(int seed) {
    std::vector<uint8_t> px(kSide * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            uint8_t* p = &px[(y * kSide + x) * 4];
            // The casts wrap modulo 256, so a gradient may jump back to dark: at x = 119 with seed
            // 49 the sum 287 is stored as 31.
            p[0] = static_cast<uint8_t>(x * 2 + seed);
            p[1] = static_cast<uint8_t>(y * 2 + seed * 3);
            p[2] = static_cast<uint8_t>(((x ^ y) & 15) * 8 + seed);
            p[3] = 255;
        }
    return Image::fromPixels(kSide, kSide, std::move(px));
}

// Builds the files once, on the first call; later calls return the same object, so references into
// it stay valid. The benchmarks call it ahead of their timing loops, which keeps the encoding and
// writing out of the figures.
const Logos& logos() {
    static const Logos all = [] {
        Logos l;
        // A writable array, because mkdtemp replaces the X characters in place.
        char folder[] = "/tmp/corvane-bench-XXXXXX";
        setenv("CORVANE_HOME", mkdtemp(folder), 1);
        createDirectories(ImageCache::cacheFolder());
        for (int kind = 0; kind < 2; ++kind)
            for (int i = 0; i < kLogos; ++i) {
                std::string url = "http://127.0.0.1:1/logo" + std::to_string(i) + (kind ? ".jpg" : ".png");
                auto img = logo(i);
                auto bytes = kind ? imageJPEGRepresentation(*img, 0.8) : imagePNGRepresentation(*img);
                // The name comes from the cache itself, so our side can find the file by URL while
                // the peer opens it by path.
                std::string path = joinPath(ImageCache::cacheFolder(), *ImageCache::standard().getFilenameFromUrl(url));
                writeFileAtomically(path, std::string(bytes->begin(), bytes->end()));
                l.urls[kind].push_back(url);
                l.paths[kind].push_back(path);
            }
        return l;
    }();
    return all;
}

bool decodePng(const std::string& bytes, std::vector<uint8_t>& out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return false;
    // The format has to be set between the two read calls: it fixes the buffer size, here 120 *
    // 120 * 4 = 57600 bytes, and the layout that the second call writes.
    img.format = PNG_FORMAT_RGBA;
    out.resize(PNG_IMAGE_SIZE(img));
    return png_image_finish_read(&img, nullptr, out.data(), 0, nullptr) != 0 && img.width == kSide;
}

// mgr must stay the first member: the error handler gets a pointer to it and casts that back to
// the whole struct to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

bool decodeJpeg(const std::string& bytes, std::vector<uint8_t>& out) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    // libjpeg's default handler ends the process, and a replacement must not return to the
    // library. This one jumps back to the setjmp below, which then yields 1 and makes the decode
    // return false.
    err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // Set after the header is read, since that fills in the defaults, and before decompression
    // starts. Four bytes a pixel match the PNG side's output.
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    out.resize(size_t(cinfo.output_width) * cinfo.output_height * 4);
    // Each read advances output_scanline, which ends the loop and places the next row: row 119
    // starts at byte 119 * 120 * 4 = 57120.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &out[size_t(cinfo.output_scanline) * cinfo.output_width * 4];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    bool ok = cinfo.output_width == kSide;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

bool decodeFile(const std::string& path, bool jpeg, std::vector<uint8_t>& out) {
    auto bytes = readFile(path);
    return bytes && (jpeg ? decodeJpeg(*bytes, out) : decodePng(*bytes, out));
}

void BM_CacheHit_Ours(benchmark::State& state) {
    const auto& urls = logos().urls[state.range(0)];
    size_t i = 0;
    for (auto _ : state) {
        auto bytes = ImageCache::standard().getNSDataFromUrl(urls[i++ % urls.size()]);
        auto img = bytes ? Image::fromData(*bytes) : nullptr;
        if (!img || img->pixelWidth() != kSide) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(img);
    }
}

void BM_CacheHit_Peer(benchmark::State& state) {
    const auto& paths = logos().paths[state.range(0)];
    std::vector<uint8_t> px;
    size_t i = 0;
    for (auto _ : state) {
        if (!decodeFile(paths[i++ % paths.size()], state.range(0) != 0, px)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(px.data());
    }
}

// Counts only callbacks whose view holds a picture of the full width, so a failed load leaves the
// total short.
class Counter : public AsyncImageViewDelegate {
public:
    int shown = 0;
    void loadImageDidCallBack(AsyncImageView& v) override {
        if (v.image() && v.image()->pixelWidth() == kSide) ++shown;
    }
};

void BM_Pool50_Ours(benchmark::State& state) {
    const auto& urls = logos().urls[state.range(0)];
    auto counter = std::make_shared<Counter>();
    for (auto _ : state) {
        counter->shown = 0;
        std::vector<std::shared_ptr<AsyncImageView>> views;
        for (const auto& url : urls) {
            auto v = std::make_shared<AsyncImageView>(Rect{0, 0, 60, 60});
            v->setDelegate(counter);
            v->loadImage(url);
            views.push_back(v);
        }
        // The order matters: once the pool is idle, the loop is drained until nothing is left to
        // run. Draining first could find it empty while loads were still under way.
        ImageLoadPool::shared().waitUntilIdle();
        while (RunLoop::main().runOnce()) {}
        if (counter->shown != kLogos) state.SkipWithError("not every logo was shown");
    }
}

void BM_Pool50_Peer(benchmark::State& state) {
    const auto& paths = logos().paths[state.range(0)];
    const bool jpeg = state.range(0) != 0;
    for (auto _ : state) {
        std::atomic<int> next{0}, decoded{0};
        std::vector<std::thread> threads;
        for (size_t t = 0; t < ImageLoadPool::kDefaultThreads; ++t)
            threads.emplace_back([&] {
                std::vector<uint8_t> px;
                // Threads claim files through the shared counter, so none is decoded twice. Each
                // thread stops at its first index past the end; with four threads the counter
                // finishes at 54.
                for (int i; (i = next++) < kLogos;)
                    if (decodeFile(paths[static_cast<size_t>(i)], jpeg, px)) ++decoded;
            });
        // Joining comes before the total is read and before the locals captured by reference go
        // away.
        for (auto& t : threads) t.join();
        if (decoded != kLogos) state.SkipWithError("decode failed");
    }
}

BENCHMARK(BM_CacheHit_Ours)->Arg(0)->Arg(1);
BENCHMARK(BM_CacheHit_Peer)->Arg(0)->Arg(1);
// Wall time is measured because the decoding runs on other threads, which the default CPU time of
// the calling thread would miss.
BENCHMARK(BM_Pool50_Ours)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Pool50_Peer)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const char* home = getenv("CORVANE_HOME")) removeItem(home);
    return 0;
}
