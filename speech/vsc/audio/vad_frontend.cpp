// Cepstral front end of the end-point detector (feature modes). Per frame:
// the analysis window less its mean, pre-emphasis, a Hamming window, an FFT,
// 24 triangular bands on the mel scale (each bin's power split between two
// neighbouring bands), the logarithm of each band, 12 cepstra by a cosine
// table and c0 from the sum of the band logarithms. Cepstral means adapt as
// frames come and each frame is normalised 50 frames after it arrived.
#include <algorithm>
#include <cmath>

#include "speech/vsc/audio/vad_records.h"

namespace {

constexpr int kBands = 24;
constexpr int32_t kPreEmphasis = 31785;  // 0.97, Q15
constexpr int32_t kC0Weight = 9459;      // 0.2887, Q15
constexpr int kNormaliseAfter = 50;

// The cepstra's starting means (c1..c12, c0), before any utterance moved them.
constexpr int64_t kInitialMeans[VAD_CEPSTRA] = {-10361437, 10091826, 32823988, 1278196,  54500300,  -10806252, 30181988,
                                                -3161310,  1802086,  16132785, 11805101, -10297575, 125811784};

struct Tables {
    int16_t cosine[12][kBands];  // cos(pi i (b + 1/2) / 24), Q15
    Tables() {
        for (int i = 0; i < 12; ++i)
            for (int b = 0; b < kBands; ++b)
                cosine[i][b] = (int16_t)std::lround(32767.0 * std::cos(M_PI * (i + 1) * (b + 0.5) / kBands));
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

double mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }

// Means from the initial ones and the average deviation so far.
void update_means(vad_frontend* fe) {
    int64_t weight = fe->seen < 200 ? ((int64_t)fe->seen * 2097 + 629146) >> 11 : 512;
    for (int i = 0; i < VAD_CEPSTRA; ++i) {
        int64_t average = fe->deviation[i] * 512 / std::max(fe->seen, 1);
        fe->means[i] = fe->initial_means[i] + ((weight * average) >> 9);
    }
}

void normalise_next(vad_frontend* fe, int32_t (*ring)[VAD_FEATURE_VALUES]) {
    int32_t* v = ring[fe->normalised & (VAD_FEATURE_RING - 1)];
    for (int i = 0; i < 12; ++i) v[i] = (int32_t)(((int64_t)v[i] - fe->means[i]) >> 7);
    v[12] = (int32_t)(((int64_t)v[12] - fe->means[12]) >> 5);
    ++fe->normalised;
}

}  // namespace

void vad_frontend_init(vad_frontend* fe, int rate) {
    fe->window_len = rate / 40;  // 25 ms
    fe->fft_len = rate == 16000 ? 512 : 256;
    for (int n = 0; n < fe->window_len; ++n)
        fe->hamming[n] = (int16_t)std::lround(32767.0 * (0.54 - 0.46 * std::cos(2 * M_PI * n / (fe->window_len - 1))));
    // Band edges equally spaced on the mel scale from 0 Hz to half the rate.
    double top = mel(rate / 2.0), centres[kBands + 2];
    for (int j = 0; j < kBands + 2; ++j) centres[j] = top * j / (kBands + 1);
    for (int k = 0; k <= fe->fft_len / 2; ++k) {
        double m = mel((double)k * rate / fe->fft_len);
        int j = 0;
        while (j < kBands && m > centres[j + 1]) ++j;
        double rise = (m - centres[j]) / (centres[j + 1] - centres[j]);
        fe->band_of_bin[k] = (int16_t)(j - 1);  // band j-1 falls, band j rises
        fe->share_of_bin[k] = (int16_t)std::lround(32767.0 * (1.0 - std::clamp(rise, 0.0, 1.0)));
    }
    for (int i = 0; i < VAD_CEPSTRA; ++i) fe->initial_means[i] = kInitialMeans[i];
    fe->seen = 0;
    vad_frontend_reset(fe);
}

void vad_frontend_reset(vad_frontend* fe) {
    // A long enough utterance moves the starting means a fifth of the way.
    if (fe->seen > 80) {
        for (int i = 0; i < VAD_CEPSTRA; ++i) fe->initial_means[i] += (102 * (fe->deviation[i] * 512 / fe->seen)) >> 9;
    }
    for (int i = 0; i < VAD_CEPSTRA; ++i) {
        fe->means[i] = fe->initial_means[i];
        fe->deviation[i] = 0;
    }
    fe->seen = 0;
    fe->normalised = 0;
}

int32_t vad_frontend_frame(vad_frontend* fe, const int16_t* frame, int32_t (*ring)[VAD_FEATURE_VALUES], int32_t* raw) {
    const Tables& t = tables();
    int n = fe->window_len;
    uint64_t energy = 0;
    for (int i = 0; i < n; ++i) energy += (uint64_t)((int64_t)frame[i] * frame[i]);
    int32_t re[512], im[512];
    vad_prepare_frame(frame, n, fe->hamming, kPreEmphasis, re, im, fe->fft_len);
    int exp = 0;
    vad_fft(re, im, fe->fft_len, &exp);
    uint64_t band[kBands] = {};
    for (int k = 0; k <= fe->fft_len / 2; ++k) {
        uint64_t power = ((uint64_t)((int64_t)re[k] * re[k] + (int64_t)im[k] * im[k])) << (2 * exp);
        int lower = fe->band_of_bin[k];
        uint64_t low_part = (power >> 15) * (uint64_t)fe->share_of_bin[k];
        if (lower >= 0 && lower < kBands) band[lower] += low_part;
        if (lower + 1 < kBands) band[lower + 1] += power - std::min(power, low_part);
    }
    int32_t log_band[kBands];
    int64_t log_sum = 0;
    for (int b = 0; b < kBands; ++b) {
        log_band[b] = vad_ln_q22(band[b] + 1);
        log_sum += log_band[b] >> 2;
    }
    int32_t* v = ring[fe->seen & (VAD_FEATURE_RING - 1)];
    for (int i = 0; i < 12; ++i) {
        int64_t c = 0;
        for (int b = 0; b < kBands; ++b) c += (int64_t)log_band[b] * t.cosine[i][b];
        v[i] = (int32_t)std::clamp<int64_t>(c >> 15, INT32_MIN, INT32_MAX);
    }
    v[12] = (int32_t)std::clamp<int64_t>((log_sum * kC0Weight) >> 15, INT32_MIN, INT32_MAX);

    if (raw)
        for (int i = 0; i < VAD_CEPSTRA; ++i) raw[i] = v[i];
    for (int i = 0; i < VAD_CEPSTRA; ++i) fe->deviation[i] += ((int64_t)v[i] - fe->means[i]) >> 9;
    ++fe->seen;
    if (fe->seen >= kNormaliseAfter) {
        update_means(fe);
        normalise_next(fe, ring);
    }
    return vad_ln_q22(energy + 1);
}

void vad_frontend_flush(vad_frontend* fe, int32_t (*ring)[VAD_FEATURE_VALUES]) {
    while (fe->normalised < fe->seen) normalise_next(fe, ring);
}
