// Per-frame scan time of the barcode reader against zbarimg on the same
// 640 x 480 frames (a small QR code, a large one, none), both sides checking
// that they read the code's text.
//
//   frame/<name>/ours   the capture pipeline: the frame's luminance plane
//                       scanned in place, as the camera reader does (every
//                       third row and column; the inter-frame cache on)
//   frame/<name>/zbarimg  zbarimg over the frame's PNG file, run once for 24
//                       copies so its start-up is shared out
//   decode/<name>/ours  the same PNG file read, made grey and scanned at full
//                       density, as zbarimg does
//
// Times are CPU seconds per frame (zbarimg's are its own, as a child); the
// table at the end gives the peer's time over ours (above 1: ours is faster)
// and the frames per second the pipeline would sustain.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zbar.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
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

extern char** environ;

namespace {

constexpr int kCopies = 24;

struct Frame {
    std::string name, text, png;
    platform::SampleBuffer sample;
    std::vector<uint8_t> pngBytes;
};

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

std::map<std::string, Frame>& frames() {
    static std::map<std::string, Frame> all = [] {
        std::map<std::string, Frame> out;
        char folder[] = "/tmp/bench_barcode_XXXXXX";
        const std::string dir = mkdtemp(folder) ? folder : "/tmp";
        const struct {
            const char *name, *fixture, *text;
        } list[] = {{"small_qr", "qr_link.png", "http://shop.example/42"},
                    {"large_qr", "qr_large.png", "http://shop.example/large"},
                    {"no_code", nullptr, ""}};
        for (const auto& f : list) {
            std::shared_ptr<platform::Image> picture;
            if (f.fixture) {
                auto code =
                    platform::Image::fromFile(std::string(CORVANE_SOURCE_DIR) + "/tests/barcode/fixtures/" + f.fixture);
                if (!code) std::abort();
                picture = onCanvas(*code, 640, 480);
            } else {
                picture = platform::Image::fromPixels(640, 480, std::vector<uint8_t>(640 * 480 * 4, 255));
            }
            Frame frame{f.name, f.text, dir + "/" + f.name + ".png", {}, {}};
            frame.sample.imageBuffer = platform::PixelBuffer::makeNV12(*picture);
            auto png = platform::imagePNGRepresentation(*picture);
            frame.pngBytes = *png;
            std::ofstream(frame.png, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
            out[f.name] = std::move(frame);
        }
        return out;
    }();
    return all;
}

double threadCPU() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double childrenCPU() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// zbarimg over kCopies copies of the file; its output, one text per line.
std::string runZbarimg(const std::string& png) {
    std::vector<std::string> args = {"zbarimg", "--quiet", "--raw"};
    for (int i = 0; i < kCopies; ++i) args.push_back(png);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid;
    if (posix_spawnp(&pid, "zbarimg", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "bench: zbarimg is missing (scripts/setup bench)\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

struct Probe : QRCaptureDelegate {
    int results = 0;
    void captureReaderDidReadNewSymbolsFromImage(QRCaptureReader&, const std::shared_ptr<QRImage>&) override {
        ++results;
    }
};

void pipeline(benchmark::State& state, const std::string& name) {
    const Frame& f = frames().at(name);
    auto reader = QRCaptureReader::create();
    auto probe = std::make_shared<Probe>();
    reader->setCaptureDelegate(probe);
    reader->setEnableReader(true);
    for (auto _ : state) {
        const double t0 = threadCPU();
        reader->captureOutput(f.sample);
        state.SetIterationTime(threadCPU() - t0);
    }
    // The first frame with a code is delivered (the cache then holds it back).
    if (probe->results != (f.text.empty() ? 0 : 1)) state.SkipWithError("the pipeline did not read the code");
}

void decodeAndScan(benchmark::State& state, const std::string& name) {
    const Frame& f = frames().at(name);
    QRImageScanner scanner;
    std::string read;
    for (auto _ : state) {
        const double t0 = threadCPU();
        auto picture = platform::Image::fromData(f.pngBytes);
        auto grey = QRImage::fromPicture(*picture);
        const int n = scanner.scanImage(*grey);
        read = n > 0 ? scanner.results()->symbols().at(0)->data() : "";
        state.SetIterationTime(threadCPU() - t0);
    }
    if (read != f.text) state.SkipWithError("our scan did not read the code");
}

void zbarimg(benchmark::State& state, const std::string& name) {
    const Frame& f = frames().at(name);
    std::string expected;
    for (int i = 0; f.text.size() && i < kCopies; ++i) expected += f.text + "\n";
    for (auto _ : state) {
        const double c0 = childrenCPU();
        const std::string out = runZbarimg(f.png);
        state.SetIterationTime((childrenCPU() - c0) / kCopies);
        if (out != expected) {
            state.SkipWithError("zbarimg did not read the code");
            break;
        }
    }
}

// path | ours | peer | ratio, from the per-frame times.
class Table : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean")) continue;
            std::string name = r.run_name.function_name;
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos) continue;
            times_[name.substr(0, slash)][name.substr(slash + 1)] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-24s | %14s | %14s | %-8s | %6s | %s\n", "path", "ours (us/frame)", "peer (us/frame)", "peer",
                    "ratio", "ours frames/s");
        for (const auto& [frame, peer] : times_) {
            if (frame.rfind("frame/", 0) != 0 || !peer.count("zbarimg")) continue;
            const std::string name = frame.substr(6);
            const double theirs = peer.at("zbarimg");
            for (const char* path : {"frame/", "decode/"}) {
                auto mine = times_.find(path + name);
                if (mine == times_.end() || !mine->second.count("ours")) continue;
                const double ours = mine->second.at("ours");
                std::printf("%-24s | %14.1f | %14.1f | %-8s | %6.2f | %.0f\n", (path + name).c_str(), ours, theirs,
                            "zbarimg", theirs / ours, 1e6 / ours);
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    const int cpu = sched_getcpu();
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);  // zbarimg inherits the same core
    }
    for (const char* name : {"small_qr", "large_qr", "no_code"}) {
        const std::string n = name;
        benchmark::RegisterBenchmark(("frame/" + n + "/ours").c_str(), [n](benchmark::State& s) { pipeline(s, n); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("decode/" + n + "/ours").c_str(),
                                     [n](benchmark::State& s) { decodeAndScan(s, n); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
        benchmark::RegisterBenchmark(("frame/" + n + "/zbarimg").c_str(), [n](benchmark::State& s) { zbarimg(s, n); })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(5)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    Table table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    for (const auto& [name, f] : frames()) std::remove(f.png.c_str());
    return 0;
}
