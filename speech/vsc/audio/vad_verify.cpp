// Model verification of the detector's candidate segments. A frame's 13
// cepstra, less means that adapt over the utterance (and across utterances),
// are scored as the log-likelihood ratio of a speech and a non-speech mixture
// model; a candidate is accepted when enough of its frames score at least the
// threshold, counted over its first half and over its last frames.
#include <algorithm>
#include <cmath>

#include "speech/vsc/audio/vad_records.h"

namespace {

constexpr int32_t kThreshold = -4184;
// Stored means at creation (raw cepstra >> 9: c1..c12, c0).
constexpr int32_t kInitialStored[VAD_CEPSTRA] = {-20237, 19711, 64109, 2496,  106446, -21106, 58949,
                                                 -6174,  3520,  31509, 23057, -20112, 245726};
constexpr int kBlendFrames = 50;

// ln(1 + e^-x) in Q10 for x = i / 32.
constexpr int kLogAddShift = 5;
constexpr int kLogAddSize = 512;

struct LogAdd {
    int32_t table[kLogAddSize];
    LogAdd() {
        for (int i = 0; i < kLogAddSize; ++i)
            table[i] = (int32_t)std::lround(1024.0 * std::log1p(std::exp(-(double)i / (1 << kLogAddShift))));
    }
};

int32_t log_add(int32_t a, int32_t b) {
    static const LogAdd add;
    int32_t hi = std::max(a, b);
    int64_t gap = ((int64_t)hi - std::min(a, b)) >> kLogAddShift;
    return gap < kLogAddSize ? hi + add.table[gap] : hi;
}

int32_t mixture_log_likelihood(const vad_gmm* g, int m, const int32_t* x) {
    int64_t half_sum = 0;
    for (int i = 0; i < VAD_CEPSTRA; ++i) {
        int64_t z = (((int64_t)x[i] - g->mean[m][i]) * g->inv_std[m][i]) >> 16;
        z = std::clamp<int64_t>(z, -(1 << 21), 1 << 21);
        half_sum += (z * z) >> 11;
    }
    // Far enough below any real likelihood, yet safe to subtract from.
    return (int32_t)std::max<int64_t>((int64_t)g->constant[m] - half_sum, -(1 << 29));
}

int32_t model_log_likelihood(const vad_gmm* g, const int32_t* x) {
    int32_t total = mixture_log_likelihood(g, 0, x);
    for (int m = 1; m < VAD_MIXTURES; ++m) total = log_add(total, mixture_log_likelihood(g, m, x));
    return total;
}

}  // namespace

void vad_verify_init(vad_verifier* v, int rate) {
    const vad_models* m = vad_models_for(rate);
    v->models = *m;
    for (int i = 0; i < VAD_CEPSTRA; ++i) v->stored[i] = kInitialStored[i];
    v->frames = 0;
    vad_verify_reset(v);
}

void vad_verify_reset(vad_verifier* v) {
    if (v->frames > 200) {
        for (int i = 0; i < VAD_CEPSTRA; ++i) {
            int64_t average = v->sum[i] / v->frames;
            v->stored[i] = (int32_t)(((int64_t)v->stored[i] * 26214 + average * 6554) >> 15);
        }
    }
    for (int64_t& s : v->sum) s = 0;
    v->frames = 0;
    for (int32_t& f : v->cache_frame) f = -1;
}

void vad_verify_normalise(vad_verifier* v, const int32_t* raw, int32_t* out) {
    int32_t n = v->frames++;
    for (int i = 0; i < VAD_CEPSTRA; ++i) {
        int32_t x = raw[i] >> 9;
        v->sum[i] += x;
        int64_t mean = v->sum[i] / v->frames;
        if (n < kBlendFrames) mean = ((int64_t)v->stored[i] * (13369 - 262 * n) + mean * (19399 + 262 * n)) >> 15;
        out[i] = (int32_t)std::clamp<int64_t>((int64_t)x - mean, INT32_MIN, INT32_MAX);
    }
}

void vad_verify_store(vad_verifier* v, int32_t frame, const int32_t* normalised) {
    int32_t* slot = v->ring[frame & (VAD_VERIFY_RING - 1)];
    for (int i = 0; i < VAD_CEPSTRA; ++i) slot[i] = normalised[i];
    // A frame number seen again (after a reset) must not find an old score.
    v->cache_frame[frame & (VAD_SCORE_CACHE - 1)] = -1;
}

int32_t vad_verify_score_values(const vad_models* m, const int32_t* x) {
    int64_t ratio = (int64_t)model_log_likelihood(m->speech, x) - model_log_likelihood(m->nonspeech, x) + m->bias;
    return (int32_t)std::clamp<int64_t>(ratio, INT32_MIN, INT32_MAX);
}

int32_t vad_verify_score(vad_verifier* v, int32_t frame) {
    int slot = frame & (VAD_SCORE_CACHE - 1);
    if (v->cache_frame[slot] == frame) return v->cache_score[slot];
    int32_t score = vad_verify_score_values(&v->models, v->ring[frame & (VAD_VERIFY_RING - 1)]);
    v->cache_frame[slot] = frame;
    v->cache_score[slot] = score;
    return score;
}

bool vad_verify_accept(vad_verifier* v, int stage, int32_t a, int32_t b, int32_t written) {
    // Only frames the ring still holds can be scored.
    a = std::max({a, written - VAD_VERIFY_RING, 0});
    b = std::min(b, written - 1);
    if (b < a) return false;
    int32_t count = b - a + 1;
    int32_t half = std::max(count / 2, 1);
    int32_t last = count >= 40 ? 15 : half;
    auto fraction = [&](int32_t from, int32_t frames) {
        int32_t passed = 0;
        for (int32_t f = from; f < from + frames; ++f) passed += vad_verify_score(v, f) >= kThreshold;
        return (int32_t)(((int64_t)passed << 15) / frames);
    };
    int32_t first_fraction = fraction(a, half);
    int32_t last_fraction = fraction(b - last + 1, last);
    if (stage == 1) return first_fraction > 13106 || last_fraction > 26213;
    return last_fraction > 13106 || first_fraction > 26213;
}
