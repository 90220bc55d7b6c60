// Real-time factor (processing time over audio time) of the speech library's
// end-point detector against peers doing the same work on the same 16 kHz
// audio (the recorded phrase of the test fixtures, ten times over):
//   plain             our detector on the raw frames, against WebRTC's
//                     standalone voice activity detector (the C detector the
//                     audio processing library carries, driven directly)
//   noise-suppressed  our detector behind its noise suppressor, against
//                     speexdsp's preprocessor with denoising and detection on,
//                     and WebRTC's audio processing with noise suppression and
//                     voice detection on
// Each side reads 10 ms frames and decides speech or not; before timing, each
// must find the speech in the phrase.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "bench/speech/ratio_table.h"
#include "bench/speech/webrtc_vad.h"
#include "speech/vsc/audio/vad.h"

namespace {

constexpr int kRate = 16000;
constexpr int kFrame = 160;

const std::vector<int16_t>& phrase() {
    static const std::vector<int16_t> pcm = [] {
        std::ifstream f(std::string(VSC_FIXTURES) + "/utterance_16k.raw", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<int16_t> out(bytes.size() / 2 / kFrame * kFrame);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (int16_t)((uint8_t)bytes[2 * i] | (uint16_t)((uint8_t)bytes[2 * i + 1] << 8));
        if (out.empty()) {
            std::fprintf(stderr, "bench_vad: no fixture audio\n");
            std::exit(1);
        }
        return out;
    }();
    return pcm;
}

constexpr int kRounds = 10;

double audio_seconds() { return kRounds * (double)phrase().size() / kRate; }

void fail(const char* what) {
    std::fprintf(stderr, "bench_vad: %s\n", what);
    std::exit(1);
}

// ---- ours: one detector, reset for each pass over the phrase ---------------

struct Ours {
    std::vector<unsigned char> block = std::vector<unsigned char>(1048584);
    vad_arena arena{block.data(), block.size()};
    vad_detector* vad = nullptr;
    explicit Ours(int energy_mode) {
        if (vad_create(&vad, &arena, kRate) != VAD_OK) fail("detector not created");
        vad_set_param(vad, VAD_PARAM_DETECT, 1);
        vad_set_param(vad, VAD_PARAM_SPEECH_TAIL, 2000);
        vad_set_param(vad, VAD_PARAM_ENERGY_MODE, energy_mode);
        vad_set_param(vad, VAD_PARAM_VERIFY, 0);
    }
    ~Ours() { vad_destroy(vad); }
    // Returns the samples handed back as speech; starts and ends counted.
    int64_t pass(int* starts, int* ends) {
        vad_reset(vad);
        const auto& pcm = phrase();
        int64_t kept = 0;
        for (size_t pos = 0; pos < pcm.size(); pos += 3200) {
            int n = (int)std::min<size_t>(3200, pcm.size() - pos), volume = 0;
            if (vad_write(vad, pcm.data() + pos, n, &volume) != VAD_OK) break;
            if (pos + (size_t)n == pcm.size()) vad_end_input(vad);
            const void* data = nullptr;
            int bytes = 0, status = -1;
            vad_process(vad, VAD_MODE_AUDIO, &data, &bytes, &status);
            if (status == VAD_STATUS_SPEECH_START) ++*starts;
            if (status == VAD_STATUS_SPEECH_END) ++*ends;
            kept += bytes / 2;
        }
        return kept;
    }
};

void ours(benchmark::State& state, int energy_mode) {
    Ours o(energy_mode);
    int starts = 0, ends = 0;
    o.pass(&starts, &ends);
    if (starts != 1 || ends != 1) fail("our detector missed the phrase");
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) benchmark::DoNotOptimize(o.pass(&starts, &ends));
    }
    state.counters["rtf"] = benchmark::Counter(audio_seconds() * (double)state.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VadNoiseSuppressed_Ours(benchmark::State& state) { ours(state, 1); }
void BM_VadPlain_Ours(benchmark::State& state) { ours(state, 0); }

// Voiced frames in the lead-in (first second), the phrase and the tail.
struct Verdicts {
    int lead = 0, phrase = 0, tail = 0;
    void count(size_t frame, bool voiced) {
        if (!voiced) return;
        double t = (double)frame * kFrame / kRate;
        if (t < 0.9)
            ++lead;
        else if (t < 3.5)
            ++phrase;
        else if (t > 4.0)
            ++tail;
    }
    void check(const char* who) const {
        static std::vector<std::string> told;
        if (std::find(told.begin(), told.end(), who) == told.end()) {
            told.push_back(who);
            std::fprintf(stderr, "bench_vad: %s voiced frames: lead-in %d, phrase %d, tail %d\n", who, lead, phrase,
                         tail);
        }
        if (phrase < 50) fail("a peer missed the phrase");
    }
};

// ---- speexdsp: the preprocessor with its voice activity detection ----------

struct SpeexDsp {
    SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, kRate);
    SpeexDsp() {
        int on = 1;
        speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &on);
        speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    }
    ~SpeexDsp() { speex_preprocess_state_destroy(st); }
    int pass(Verdicts* v) {
        const auto& pcm = phrase();
        int16_t frame[kFrame];
        int voiced = 0;
        for (size_t f = 0; f * kFrame < pcm.size(); ++f) {
            std::copy(pcm.begin() + (long)(f * kFrame), pcm.begin() + (long)((f + 1) * kFrame), frame);
            bool speech = speex_preprocess_run(st, frame) != 0;
            voiced += speech;
            if (v) v->count(f, speech);
        }
        return voiced;
    }
};

void BM_VadNoiseSuppressed_SpeexDsp(benchmark::State& state) {
    SpeexDsp s;
    Verdicts v;
    s.pass(&v);
    v.check("speexdsp");
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) benchmark::DoNotOptimize(s.pass(nullptr));
    }
    state.counters["rtf"] = benchmark::Counter(audio_seconds() * (double)state.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- WebRTC: the audio processing module with noise suppression and voice
// detection on --------------------------------------------------------------

struct WebRtc {
    std::unique_ptr<webrtc::AudioProcessing> apm{webrtc::AudioProcessing::Create()};
    WebRtc() {
        if (!apm || apm->noise_suppression()->Enable(true) != 0 || apm->voice_detection()->Enable(true) != 0)
            fail("WebRTC noise suppression or voice detection not available");
    }
    int pass(Verdicts* v) {
        const auto& pcm = phrase();
        webrtc::AudioFrame frame;
        int voiced = 0;
        for (size_t f = 0; f * kFrame < pcm.size(); ++f) {
            frame.UpdateFrame(0, 0, pcm.data() + f * kFrame, kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                              webrtc::AudioFrame::kVadUnknown, 1);
            apm->ProcessStream(&frame);
            bool speech = apm->voice_detection()->stream_has_voice();
            voiced += speech;
            if (v) v->count(f, speech);
        }
        return voiced;
    }
};

void BM_VadNoiseSuppressed_WebRtcApm(benchmark::State& state) {
    WebRtc w;
    Verdicts v;
    w.pass(&v);
    v.check("WebRTC audio processing");
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) benchmark::DoNotOptimize(w.pass(nullptr));
    }
    state.counters["rtf"] = benchmark::Counter(audio_seconds() * (double)state.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- WebRTC's standalone detector ------------------------------------------

struct WebRtcVad {
    VadInst* vad = WebRtcVad_Create();
    WebRtcVad() {
        if (!vad || WebRtcVad_Init(vad) != 0) fail("WebRTC's detector not created");
    }
    ~WebRtcVad() { WebRtcVad_Free(vad); }
    int pass(Verdicts* v) {
        const auto& pcm = phrase();
        int voiced = 0;
        for (size_t f = 0; f * kFrame < pcm.size(); ++f) {
            bool speech = WebRtcVad_Process(vad, kRate, pcm.data() + f * kFrame, kFrame) == 1;
            voiced += speech;
            if (v) v->count(f, speech);
        }
        return voiced;
    }
};

void BM_VadPlain_WebRtcVad(benchmark::State& state) {
    WebRtcVad w;
    Verdicts v;
    w.pass(&v);
    v.check("WebRTC standalone detector");
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) benchmark::DoNotOptimize(w.pass(nullptr));
    }
    state.counters["rtf"] = benchmark::Counter(audio_seconds() * (double)state.iterations(),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_VadNoiseSuppressed_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VadNoiseSuppressed_SpeexDsp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VadNoiseSuppressed_WebRtcApm)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VadPlain_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VadPlain_WebRtcVad)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench_speech::run(
        argc, argv,
        {{"vad noise-suppressed vs speexdsp", "BM_VadNoiseSuppressed_Ours", "BM_VadNoiseSuppressed_SpeexDsp"},
         {"vad noise-suppressed vs WebRTC apm", "BM_VadNoiseSuppressed_Ours", "BM_VadNoiseSuppressed_WebRtcApm"},
         {"vad plain vs WebRTC vad", "BM_VadPlain_Ours", "BM_VadPlain_WebRtcVad"}});
}
