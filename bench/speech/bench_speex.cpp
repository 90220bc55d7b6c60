// The speech library's Speex coding front (wideband, quality 7, as the voice
// layer asks for it) against libspeex driven directly in the same process on
// the same 16 kHz audio (the recorded phrase of the test fixtures, ten times
// over): a wideband encoder at the codec's default complexity, one 320-sample
// frame at a time, each packed frame written after its length byte, as our
// stream carries it. Before timing, both streams must be byte for byte equal.
#include <benchmark/benchmark.h>
#include <speex/speex.h>
#include <speex/speex_bits.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/speech/ratio_table.h"
#include "speech/vsc/audio/audio_coding.h"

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

// libspeex as its own documentation shows it: encoder state, bits, quality.
int encode_libspeex(std::vector<char>& out) {
    void* state = speex_encoder_init(&speex_wb_mode);
    int quality = 7, frame = 0;
    speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frame);
    SpeexBits bits;
    speex_bits_init(&bits);
    const auto& pcm = audio();
    const size_t frame_bytes = (size_t)frame * 2;
    spx_int16_t samples[320];
    int written = 0;
    for (size_t pos = 0; frame == 320 && pos + frame_bytes <= pcm.size(); pos += frame_bytes) {
        speex_bits_reset(&bits);
        std::memcpy(samples, pcm.data() + pos, frame_bytes);
        speex_encode_int(state, samples, &bits);
        const int n = speex_bits_write(&bits, out.data() + written + 1, (int)out.size() - written - 1);
        out[(size_t)written] = (char)n;
        written += n + 1;
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(state);
    return written;
}

void check_streams() {
    static const bool same = [] {
        std::vector<char> a(audio().size()), b(audio().size());
        const int na = encode_ours(a), nb = encode_libspeex(b);
        return na > 1000 && na == nb && std::memcmp(a.data(), b.data(), (size_t)na) == 0;
    }();
    if (!same) fail("the two streams differ");
}

void BM_SpeexWbQ7_Ours(benchmark::State& state) {
    check_streams();
    std::vector<char> out(audio().size());
    for (auto _ : state) benchmark::DoNotOptimize(encode_ours(out));
    state.counters["rtf"] = benchmark::Counter(audio_seconds() * (double)state.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SpeexWbQ7_Libspeex(benchmark::State& state) {
    check_streams();
    std::vector<char> out(audio().size());
    for (auto _ : state) benchmark::DoNotOptimize(encode_libspeex(out));
    state.counters["rtf"] = benchmark::Counter(audio_seconds() * (double)state.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SpeexWbQ7_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpeexWbQ7_Libspeex)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench_speech::run(argc, argv, {{"speex-wb q7 encode", "BM_SpeexWbQ7_Ours", "BM_SpeexWbQ7_Libspeex"}});
}
