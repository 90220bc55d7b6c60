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
// must find the speech in the phrase. The sides run different algorithms, so
// a time ratio alone says little: every case also reports its "agreement",
// the share of labelled frames where its verdict matches the label, on the
// same labelled fixtures (see Labelled below), and the table prints it beside
// the ratio.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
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

std::vector<int16_t> load(const std::string& name) {
    std::ifstream f(std::string(VSC_FIXTURES) + "/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2 / kFrame * kFrame);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (int16_t)((uint8_t)bytes[2 * i] | (uint16_t)((uint8_t)bytes[2 * i + 1] << 8));
    if (out.empty()) {
        std::fprintf(stderr, "bench_vad: no fixture audio in %s\n", name.c_str());
        std::exit(1);
    }
    return out;
}

const std::vector<int16_t>& phrase() {
    static const std::vector<int16_t> pcm = load("utterance_16k.raw");
    return pcm;
}

// ---- labelled fixtures ------------------------------------------------------
//
// One label a 10 ms frame: 1 speech, 0 not, -1 left out of the count.
//   utterance_16k.raw   1 s of faint noise, the phrase, 3 s of faint noise:
//                       the padding is not speech; inside the phrase, a frame
//                       whose 25 ms window lies within 25 dB of the loudest is
//                       speech and the rest (pauses, fading ends) is left out
//   noise_16k.raw       steady noise at a speaking level: no speech
//   beeps_16k.raw       square-wave beeps in fan noise: no speech
// (flite_10db_16k.raw has speech in street noise but no record of where.)
struct Labelled {
    std::string name;
    std::vector<int16_t> pcm;
    std::vector<int8_t> labels;
};

std::vector<int8_t> phrase_labels(const std::vector<int16_t>& pcm) {
    const size_t frames = pcm.size() / kFrame, window = kRate / 40;
    const size_t lead = 100, tail = 300;  // frames of padding
    std::vector<double> level(frames, -300);
    double peak = -300;
    for (size_t f = lead; f + tail < frames; ++f) {
        double e = 0;
        for (size_t i = f * kFrame; i < std::min(pcm.size(), f * kFrame + window); ++i) e += (double)pcm[i] * pcm[i];
        level[f] = 10 * std::log10(e / (double)window + 1e-9);
        peak = std::max(peak, level[f]);
    }
    std::vector<int8_t> labels(frames, 0);
    for (size_t f = lead; f + tail < frames; ++f) labels[f] = level[f] >= peak - 25 ? 1 : -1;
    return labels;
}

const std::vector<Labelled>& labelled() {
    static const std::vector<Labelled> all = [] {
        std::vector<Labelled> out;
        out.push_back({"utterance_16k.raw", phrase(), phrase_labels(phrase())});
        for (const char* name : {"noise_16k.raw", "beeps_16k.raw"}) {
            std::vector<int16_t> pcm = load(name);
            std::vector<int8_t> none(pcm.size() / kFrame, 0);
            out.push_back({name, std::move(pcm), std::move(none)});
        }
        return out;
    }();
    return all;
}

// Share of the labelled frames (all fixtures together) where `verdicts` (one
// a frame, per fixture) match the labels; each fixture's share goes to
// stderr once per side.
double agreement(const char* who, const std::vector<std::vector<bool>>& verdicts) {
    static std::vector<std::string> told;
    const bool tell = std::find(told.begin(), told.end(), who) == told.end();
    if (tell) told.push_back(who);
    size_t counted = 0, agreed = 0;
    for (size_t k = 0; k < labelled().size(); ++k) {
        const auto& l = labelled()[k].labels;
        size_t c = 0, a = 0;
        for (size_t f = 0; f < l.size(); ++f) {
            if (l[f] < 0) continue;
            ++c;
            a += (f < verdicts[k].size() && verdicts[k][f]) == (l[f] == 1);
        }
        if (tell)
            std::fprintf(stderr, "bench_vad: %s agrees with the labels of %s on %zu of %zu frames\n", who,
                         labelled()[k].name.c_str(), a, c);
        counted += c;
        agreed += a;
    }
    return counted ? (double)agreed / (double)counted : 0;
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
    int64_t pass(int* starts, int* ends, const std::vector<int16_t>& pcm = phrase()) {
        vad_reset(vad);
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
    // Frame verdicts: the frames of the segments the detector found.
    std::vector<bool> verdicts(const std::vector<int16_t>& pcm) {
        int starts = 0, ends = 0;
        pass(&starts, &ends, pcm);
        std::vector<bool> out(pcm.size() / kFrame, false);
        for (int i = 0; i < vad_segment_count(vad); ++i) {
            int first = 0, end = 0;
            vad_segment(vad, i, &first, &end);
            for (int f = std::max(first, 0); f < std::min(end, (int)out.size()); ++f) out[f] = true;
        }
        return out;
    }
};

void ours(benchmark::State& state, int energy_mode) {
    std::vector<std::vector<bool>> verdicts;
    for (const auto& l : labelled()) verdicts.push_back(Ours(energy_mode).verdicts(l.pcm));
    state.counters["agreement"] = agreement(energy_mode ? "ours (noise-suppressed)" : "ours (plain)", verdicts);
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
    int pass(Verdicts* v, const std::vector<int16_t>& pcm = phrase(), std::vector<bool>* frames = nullptr) {
        int16_t frame[kFrame];
        int voiced = 0;
        for (size_t f = 0; f * kFrame < pcm.size(); ++f) {
            std::copy(pcm.begin() + (long)(f * kFrame), pcm.begin() + (long)((f + 1) * kFrame), frame);
            bool speech = speex_preprocess_run(st, frame) != 0;
            voiced += speech;
            if (v) v->count(f, speech);
            if (frames) frames->push_back(speech);
        }
        return voiced;
    }
};

void BM_VadNoiseSuppressed_SpeexDsp(benchmark::State& state) {
    std::vector<std::vector<bool>> verdicts;
    for (const auto& l : labelled()) {
        verdicts.emplace_back();
        SpeexDsp().pass(nullptr, l.pcm, &verdicts.back());
    }
    state.counters["agreement"] = agreement("speexdsp", verdicts);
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
    int pass(Verdicts* v, const std::vector<int16_t>& pcm = phrase(), std::vector<bool>* frames = nullptr) {
        webrtc::AudioFrame frame;
        int voiced = 0;
        for (size_t f = 0; f * kFrame < pcm.size(); ++f) {
            frame.UpdateFrame(0, 0, pcm.data() + f * kFrame, kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                              webrtc::AudioFrame::kVadUnknown, 1);
            apm->ProcessStream(&frame);
            bool speech = apm->voice_detection()->stream_has_voice();
            voiced += speech;
            if (v) v->count(f, speech);
            if (frames) frames->push_back(speech);
        }
        return voiced;
    }
};

void BM_VadNoiseSuppressed_WebRtcApm(benchmark::State& state) {
    std::vector<std::vector<bool>> verdicts;
    for (const auto& l : labelled()) {
        verdicts.emplace_back();
        WebRtc().pass(nullptr, l.pcm, &verdicts.back());
    }
    state.counters["agreement"] = agreement("WebRTC audio processing", verdicts);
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
    int pass(Verdicts* v, const std::vector<int16_t>& pcm = phrase(), std::vector<bool>* frames = nullptr) {
        int voiced = 0;
        for (size_t f = 0; f * kFrame < pcm.size(); ++f) {
            bool speech = WebRtcVad_Process(vad, kRate, pcm.data() + f * kFrame, kFrame) == 1;
            voiced += speech;
            if (v) v->count(f, speech);
            if (frames) frames->push_back(speech);
        }
        return voiced;
    }
};

void BM_VadPlain_WebRtcVad(benchmark::State& state) {
    std::vector<std::vector<bool>> verdicts;
    for (const auto& l : labelled()) {
        verdicts.emplace_back();
        WebRtcVad().pass(nullptr, l.pcm, &verdicts.back());
    }
    state.counters["agreement"] = agreement("WebRTC standalone detector", verdicts);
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
