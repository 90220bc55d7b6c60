// The speech library's Speex coding front (wideband, quality 7, as the voice
// layer asks for it) against the speexenc program on the same 16 kHz audio:
// the recorded phrase of the test fixtures, ten times over. speexenc is run
// as a program (it adds Ogg framing and file I/O), at the codec's default
// complexity like ours; before timing, both must produce a stream.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/speech/ratio_table.h"
#include "speech/vsc/audio_coding.h"

extern char** environ;

namespace {

constexpr int kRounds = 10;

const std::vector<char>& audio() {
    static const std::vector<char> pcm = [] {
        std::ifstream f(std::string(VSC_FIXTURES) + "/utterance_16k.raw", std::ios::binary);
        std::vector<char> one((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        one.resize(one.size() / 640 * 640);
        std::vector<char> all;
        for (int r = 0; r < kRounds; ++r) all.insert(all.end(), one.begin(), one.end());
        return all;
    }();
    return pcm;
}

double audio_seconds() { return (double)audio().size() / 2 / 16000; }

void fail(const char* what) {
    std::fprintf(stderr, "bench_speex: %s\n", what);
    std::exit(1);
}

int encode_ours(std::vector<char>& out) {
    AudioCodingHandle* h = nullptr;
    if (AudioCodingStart(&h, "speex-wb", nullptr) != 0) fail("coder not opened");
    int size = (int)out.size();
    int ret = AudioCodingEncode(h, audio().data(), (int)audio().size(), out.data(), &size, "mode=7");
    AudioCodingEnd(h);
    if (ret != 0) fail("our encode failed");
    return size;
}

void BM_Speex_Ours(benchmark::State& state) {
    std::vector<char> out(audio().size());
    int size = encode_ours(out);
    int frames = 0;
    for (int pos = 0; pos < size; pos += 1 + (unsigned char)out[pos]) ++frames;
    if (frames != (int)(audio().size() / 640)) fail("our stream has the wrong frame count");
    for (auto _ : state) benchmark::DoNotOptimize(encode_ours(out));
    state.counters["rtf"] = benchmark::Counter(audio_seconds() * (double)state.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct TempFiles {
    std::string dir, in, out;
    TempFiles() {
        char tmpl[] = "/tmp/bench-speex-XXXXXX";
        if (!mkdtemp(tmpl)) fail("no temp folder");
        dir = tmpl;
        in = dir + "/in.raw";
        out = dir + "/out.spx";
        std::ofstream(in, std::ios::binary).write(audio().data(), (std::streamsize)audio().size());
    }
    ~TempFiles() {
        unlink(in.c_str());
        unlink(out.c_str());
        rmdir(dir.c_str());
    }
};

bool run_speexenc(const TempFiles& files) {
    const char* argv[] = {"speexenc", "--wideband",     "--quality",       "7",    "--comp", "2", "--rate", "16000",
                          "--le",     files.in.c_str(), files.out.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int ret = posix_spawnp(&pid, "speexenc", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (ret != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Speex_Speexenc(benchmark::State& state) {
    TempFiles files;
    struct stat st {};
    if (!run_speexenc(files) || stat(files.out.c_str(), &st) != 0 || st.st_size < 1000)
        fail("speexenc did not produce a stream");
    for (auto _ : state) benchmark::DoNotOptimize(run_speexenc(files));
    state.counters["rtf"] = benchmark::Counter(audio_seconds() * (double)state.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Speex_Ours)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Speex_Speexenc)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench_speech::run(argc, argv, {{"speex-wb q7 encode vs speexenc", "BM_Speex_Ours", "BM_Speex_Speexenc"}});
}
