// Per-frame scan time of the barcode reader against libzbar driven directly,
// in the same process, on the same bytes of 640 x 480 frames (a small QR code,
// a large one, none), both sides checking that they read the code's text.
//
//   BM_Frame<name>_Ours      the capture pipeline: the frame's luminance plane
//                            scanned in place, as the camera reader does (every
//                            third row and column, the inter-frame cache on)
//   BM_Frame<name>_Zbar      an image scanner with the same settings over the
//                            same luminance plane
//   BM_ScanFull<name>_Ours   one grey image scanned at full density (the cache
//                            off), as a still picture is
//   BM_ScanFull<name>_Zbar   the same with libzbar
#include <benchmark/benchmark.h>
#include <zbar.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "barcode/qr_capture_reader.h"
#include "barcode/qr_image.h"
#include "barcode/qr_image_scanner.h"
#include "barcode/qr_symbol.h"
#include "platform/media/capture.h"
#include "platform/ui/image.h"

namespace {

// The luma pointer points into the buffer that sample holds, so it is good only while that buffer
// lives and stays locked.
struct Frame {
    std::string text;
    platform::SampleBuffer sample;
    const uint8_t* luma = nullptr;
    unsigned width = 0, height = 0;
};

// Centres the code on an opaque white canvas: a code 100 pixels wide on 640 starts at x = 270. The
// copy does not clip, so the code must fit within w x h.
std::shared_ptr<platform::Image> onCanvas(const platform::Image& code, int w, int h) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
    const int ox = (w - code.pixelWidth()) / 2, oy = (h - code.pixelHeight()) / 2;
    for (int y = 0; y < code.pixelHeight(); ++y)
        for (int x = 0; x < code.pixelWidth(); ++x)
            for (int k = 0; k < 4; ++k)
                rgba[((static_cast<size_t>(oy + y)) * w + ox + x) * 4 + k] =
                    code.pixels()[(static_cast<size_t>(y) * code.pixelWidth() + x) * 4 + k];
    return platform::Image::fromPixels(w, h, std::move(rgba));
}

// Builds all three frames on the first call and keeps them for the whole run. Later calls only
// look a name up, and an unknown name throws from at(). The benchmarks call it before their timed
// loops, so loading and converting pictures is not measured.
const Frame& frame(const std::string& name) {
    static std::map<std::string, Frame> all = [] {
        std::map<std::string, Frame> out;
        const struct {
            const char *name, *fixture, *text;
        } list[] = {{"SmallQr", "qr_link.png", "http://shop.example/42"},
                    {"LargeQr", "qr_large.png", "http://shop.example/large"},
                    {"NoCode", nullptr, ""}};
        for (const auto& f : list) {
            std::shared_ptr<platform::Image> picture;
            if (f.fixture) {
                auto code =
                    platform::Image::fromFile(std::string(CORVANE_SOURCE_DIR) + "/tests/barcode/fixtures/" + f.fixture);
                // No benchmark state is at hand here to carry an error, so a missing fixture ends
                // the program.
                if (!code) std::abort();
                picture = onCanvas(*code, 640, 480);
            } else {
                picture = platform::Image::fromPixels(640, 480, std::vector<uint8_t>(640 * 480 * 4, 255));
            }
            Frame& frame = out[f.name];
            frame.text = f.text;
            frame.sample.imageBuffer = platform::PixelBuffer::makeNV12(*picture);
            const auto& buffer = frame.sample.imageBuffer;
            // The bench never unlocks: the plane stays readable for the peer.
            if (!buffer->lockBaseAddress()) std::abort();
            frame.luma = buffer->baseAddressOfPlane(0);
            // The width is the row stride in bytes, so width * height covers the plane without
            // gaps even if rows were padded, and both sides scan the same bytes.
            frame.width = static_cast<unsigned>(buffer->bytesPerRowOfPlane(0));
            frame.height = static_cast<unsigned>(buffer->heightOfPlane(0));
        }
        return out;
    }();
    return all.at(name);
}

struct Probe : QRCaptureDelegate {
    int results = 0;
    void captureReaderDidReadNewSymbolsFromImage(QRCaptureReader&, const std::shared_ptr<QRImage>&) override {
        ++results;
    }
};

// Each run makes a new reader, so its cache starts empty and the probe counts from 0. However many
// iterations follow, a frame with a code must give exactly one result, and the empty frame none.
void pipelineOurs(benchmark::State& state, const std::string& name) {
    const Frame& f = frame(name);
    auto reader = QRCaptureReader::create();
    auto probe = std::make_shared<Probe>();
    reader->setCaptureDelegate(probe);
    reader->setEnableReader(true);
    for (auto _ : state) reader->captureOutput(f.sample);
    // The first frame with a code is delivered (the cache then holds it back).
    if (probe->results != (f.text.empty() ? 0 : 1)) state.SkipWithError("the pipeline did not read the code");
}

// Copies the text out of the scanner's results, because the next scan may reuse the symbol that
// holds it. No result gives an empty string, which is also the text expected for the frame without
// a code.
std::string firstText(const zbar::zbar_image_scanner_t* scanner) {
    const zbar::zbar_symbol_set_t* set = zbar::zbar_image_scanner_get_results(scanner);
    const zbar::zbar_symbol_t* s = set ? zbar::zbar_symbol_set_first_symbol(set) : nullptr;
    return s ? zbar::zbar_symbol_get_data(s) : "";
}

// The peer of pipelineOurs. The densities of 3 and the cache have to match what the capture reader
// uses, or the two times do not compare.
void pipelineZbar(benchmark::State& state, const std::string& name) {
    const Frame& f = frame(name);
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_X_DENSITY, 3);
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_Y_DENSITY, 3);
    zbar::zbar_image_scanner_enable_cache(scanner, 1);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, f.width, f.height);
    int delivered = 0;
    std::string read;
    unsigned sequence = 0;
    for (auto _ : state) {
        zbar::zbar_image_set_sequence(image, sequence++);
        // The null cleanup handler tells the library not to free the plane, which belongs to the
        // shared frame.
        zbar::zbar_image_set_data(image, f.luma, static_cast<unsigned long>(f.width) * f.height, nullptr);
        // The scan returns the number of symbols that passed the cache. The first frame with a
        // code gives 1 and the repeats give 0, so the text is read once and kept for the check
        // after the loop.
        if (zbar::zbar_scan_image(scanner, image) > 0) {
            ++delivered;
            read = firstText(scanner);
        }
        zbar::zbar_image_set_data(image, nullptr, 0, nullptr);
    }
    zbar::zbar_image_destroy(image);
    // Changing the cache setting also flushes it, so the cached symbols are released before the
    // scanner goes.
    zbar::zbar_image_scanner_enable_cache(scanner, 0);
    zbar::zbar_image_scanner_destroy(scanner);
    if (delivered != (f.text.empty() ? 0 : 1) || read != f.text) state.SkipWithError("libzbar did not read the code");
}

// Leaves the scanner at its default settings. The text is fetched inside the timed loop, as
// fullZbar does too, but here that includes wrapping every symbol of the result.
void fullOurs(benchmark::State& state, const std::string& name) {
    const Frame& f = frame(name);
    QRImageScanner scanner;
    QRImage image;
    image.setFormat(QRImage::fourcc("Y800"));
    image.setSize({static_cast<double>(f.width), static_cast<double>(f.height)});
    std::string read;
    for (auto _ : state) {
        image.setData(f.luma, static_cast<unsigned long>(f.width) * f.height);
        const int n = scanner.scanImage(image);
        // Each scan overwrites the text, so the check after the loop judges the last iteration,
        // and a late failure is not hidden by an early success.
        read = n > 0 ? scanner.results()->symbols().at(0)->data() : "";
    }
    image.setData(nullptr, 0);
    if (read != f.text) state.SkipWithError("our scan did not read the code");
}

// The library starts with its cache off and both densities at 1. Each pass over the same plane
// therefore reports the code again, unlike in pipelineZbar, where only the first does.
void fullZbar(benchmark::State& state, const std::string& name) {
    const Frame& f = frame(name);
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, f.width, f.height);
    std::string read;
    for (auto _ : state) {
        zbar::zbar_image_set_data(image, f.luma, static_cast<unsigned long>(f.width) * f.height, nullptr);
        read = zbar::zbar_scan_image(scanner, image) > 0 ? firstText(scanner) : "";
    }
    // Detaches the borrowed plane before the image is destroyed; the frame keeps owning it for
    // later benchmarks.
    zbar::zbar_image_set_data(image, nullptr, 0, nullptr);
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    if (read != f.text) state.SkipWithError("libzbar did not read the code");
}

}  // namespace

// Registers twelve cases, four for each of three frames, with our side next to its peer.
// Registration has to come before RunSpecifiedBenchmarks, which runs only what is known by then.
int main(int argc, char** argv) {
    for (const char* name : {"SmallQr", "LargeQr", "NoCode"}) {
        const std::string n = name;
        using F = void (*)(benchmark::State&, const std::string&);
        const std::pair<std::string, F> cases[] = {{"BM_Frame" + n + "_Ours", pipelineOurs},
                                                   {"BM_Frame" + n + "_Zbar", pipelineZbar},
                                                   {"BM_ScanFull" + n + "_Ours", fullOurs},
                                                   {"BM_ScanFull" + n + "_Zbar", fullZbar}};
        // The lambda copies the name and the function because it runs after these loops have
        // ended. Writing fn = fn makes an ordinary copy, since a structured binding could not be
        // captured directly before C++20.
        for (const auto& [label, fn] : cases)
            benchmark::RegisterBenchmark(label.c_str(), [n, fn = fn](benchmark::State& s) {
                fn(s, n);
            })->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
