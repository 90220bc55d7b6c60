// Noise suppressor of the end-point detector (energy mode 1): the noise
// power of each bin is tracked by minima-controlled recursive averaging in
// two iterations (the second with likely speech left out), and the spectrum
// is scaled by a log-spectral amplitude gain weighted by the probability
// that speech is present. Ratios are Q10 (1024 = 1.0), gains and
// probabilities Q15.
#include <algorithm>
#include <cmath>

#include "speech/vsc/audio/vad_records.h"

namespace {

constexpr int kBins = VAD_NS_BINS;
constexpr int kSubFrames = 10;             // frames per minimum sub-window
constexpr int kInitFrames = 14;            // frames that set the estimates up
constexpr int64_t kMinBiasQ10 = 1700;      // 1.66
constexpr int64_t kRatio1Q10 = 4710;       // 4.6, first iteration
constexpr int64_t kSmoothRatioQ10 = 1710;  // 1.67
constexpr int64_t kRatioLowQ10 = 1024;     // 1
constexpr int64_t kRatioHighQ10 = 3072;    // 3
constexpr int32_t kSnrFloorQ10 = 16;       // 16/1024
constexpr int32_t kGainFloorQ15 = 3277;    // -20 dB
constexpr int32_t kMaxRatioQ10 = 1 << 24;

struct Tables {
    int16_t window[256];    // symmetric Hann, Q15
    int32_t lsa[1025];      // exp(E1(v)/2) for v = i/64, Q12
    int32_t exp_neg[1025];  // exp(-v) for v = i/64, Q15
    Tables() {
        for (int n = 0; n < 256; ++n)
            window[n] = (int16_t)std::lround(32767.0 * (0.5 - 0.5 * std::cos(2.0 * M_PI * n / 255.0)));
        for (int i = 0; i <= 1024; ++i) {
            double v = std::max(i, 1) / 64.0;
            lsa[i] = (int32_t)std::lround(std::exp(0.5 * e1(v)) * 4096.0);
            exp_neg[i] = (int32_t)std::lround(std::exp(-i / 64.0) * 32767.0);
        }
    }
    // Exponential integral by its series (small v) or continued fraction.
    static double e1(double v) {
        if (v < 1.0) {
            double sum = 0, term = 1;
            for (int k = 1; k < 40; ++k) {
                term *= -v / k;
                sum -= term / k;
            }
            return -0.5772156649 - std::log(v) + sum;
        }
        double f = 0;
        for (int k = 60; k >= 1; --k) f = k / (1.0 + k / (v + f));
        return std::exp(-v) / (v + f);
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

int64_t ratio_q10(int64_t num, int64_t den) {
    if (den <= 0) den = 1;
    int64_t r = (num << 10) / den;
    return std::min<int64_t>(r, kMaxRatioQ10);
}

// Keeps the running minima of one iteration; a sub-window closes every
// kSubFrames frames.
void track_minimum(const int64_t* smooth, int64_t* minimum, int64_t* tmp, int64_t (*sub)[kBins], bool close_window,
                   int sub_index, int sub_filled) {
    for (int k = 0; k < kBins; ++k) {
        minimum[k] = std::min(minimum[k], smooth[k]);
        tmp[k] = std::min(tmp[k], smooth[k]);
    }
    if (!close_window) return;
    for (int k = 0; k < kBins; ++k) {
        sub[sub_index][k] = tmp[k];
        int64_t m = tmp[k];
        for (int w = 0; w < sub_filled; ++w) m = std::min(m, sub[w][k]);
        minimum[k] = m;
        tmp[k] = smooth[k];
    }
}

}  // namespace

void vad_ns_reset(vad_noise_suppressor* ns) {
    for (int k = 0; k < kBins; ++k) {
        ns->noise[k] = 1024;
        ns->smooth[k] = ns->min1[k] = ns->tmp1[k] = 0;
        ns->smooth2[k] = ns->min2[k] = ns->tmp2[k] = 0;
        ns->prev_snr[k] = 1024;
        for (int w = 0; w < VAD_NS_SUBWINDOWS; ++w) ns->sub1[w][k] = ns->sub2[w][k] = 0;
    }
    ns->frames = ns->sub_frames = ns->sub_index = ns->sub_filled = 0;
}

void vad_ns_process(vad_noise_suppressor* ns, const int16_t* in, int32_t* out_re, int32_t* out_im, int* exponent) {
    const Tables& t = tables();
    int32_t re[256], im[256];
    for (int n = 0; n < 256; ++n) {
        re[n] = (int32_t)(((int32_t)in[n] * t.window[n]) >> 15);
        im[n] = 0;
    }
    int exp = 0;
    vad_fft(re, im, 256, &exp);
    *exponent = exp;

    int64_t power[kBins];
    for (int k = 0; k < kBins; ++k) power[k] = ((int64_t)re[k] * re[k] + (int64_t)im[k] * im[k]) << (2 * exp);

    // Smoothing over neighbouring bins (1/4, 1/2, 1/4) and over time (0.9).
    int64_t local[kBins];
    for (int k = 0; k < kBins; ++k) {
        int64_t l = power[k > 0 ? k - 1 : k], r = power[k < kBins - 1 ? k + 1 : k];
        local[k] = (l + 2 * power[k] + r) >> 2;
    }
    bool first = ns->frames == 0;
    for (int k = 0; k < kBins; ++k) {
        ns->smooth[k] = first ? local[k] : ns->smooth[k] - ns->smooth[k] / 10 + local[k] / 10;
        if (first) ns->min1[k] = ns->tmp1[k] = ns->smooth[k];
    }
    bool close_window = ++ns->sub_frames >= kSubFrames;
    if (close_window) ns->sub_filled = std::min(ns->sub_filled + 1, VAD_NS_SUBWINDOWS);
    track_minimum(ns->smooth, ns->min1, ns->tmp1, ns->sub1, close_window, ns->sub_index, ns->sub_filled);

    // Second iteration: smooth only the bins the first one finds free of speech.
    int present[kBins];
    for (int k = 0; k < kBins; ++k) {
        int64_t floor = std::max<int64_t>(ns->min1[k] * kMinBiasQ10 >> 10, 1);
        present[k] = !(ratio_q10(power[k], floor) < kRatio1Q10 && ratio_q10(ns->smooth[k], floor) < kSmoothRatioQ10);
    }
    for (int k = 0; k < kBins; ++k) {
        int64_t sum = 0, weight = 0;
        for (int j = -1; j <= 1; ++j) {
            int b = std::clamp(k + j, 0, kBins - 1);
            int w = j == 0 ? 2 : 1;
            if (!present[b]) {
                sum += w * power[b];
                weight += w;
            }
        }
        int64_t value = weight ? sum / weight : ns->smooth2[k];
        ns->smooth2[k] = first ? value : ns->smooth2[k] - ns->smooth2[k] / 10 + value / 10;
        if (first) ns->min2[k] = ns->tmp2[k] = ns->smooth2[k];
    }
    track_minimum(ns->smooth2, ns->min2, ns->tmp2, ns->sub2, close_window, ns->sub_index, ns->sub_filled);
    if (close_window) {
        ns->sub_frames = 0;
        ns->sub_index = (ns->sub_index + 1) % VAD_NS_SUBWINDOWS;
    }

    for (int k = 0; k < kBins; ++k) {
        if (ns->frames < kInitFrames) {
            // Average the first frames into the noise estimate.
            ns->noise[k] = ns->frames == 0 ? std::max<int64_t>(power[k], 1)
                                           : ns->noise[k] + (power[k] - ns->noise[k]) / (ns->frames + 1);
        }
        int64_t noise = std::max<int64_t>(ns->noise[k], 1);
        int64_t gamma = ratio_q10(power[k], noise);
        // A priori ratio, decision-directed with smoothing 0.9.
        int64_t xi = (9 * (int64_t)ns->prev_snr[k] + std::max<int64_t>(gamma - 1024, 0)) / 10;
        xi = std::max<int64_t>(xi, kSnrFloorQ10);
        int64_t v = gamma * xi / (1024 + xi);
        int64_t index = std::min<int64_t>(v >> 4, 1024);
        int64_t gain_h1 = std::min<int64_t>((xi << 15) / (1024 + xi) * t.lsa[index] >> 12, 32767);

        // Conditional presence from the speech-free minimum.
        int64_t floor2 = std::max<int64_t>(ns->min2[k] * kMinBiasQ10 >> 10, 1);
        int64_t gamma_min = ratio_q10(power[k], floor2), zeta = ratio_q10(ns->smooth[k], floor2);
        int64_t absence = 0;  // Q15
        if (zeta < kSmoothRatioQ10) {
            if (gamma_min <= kRatioLowQ10)
                absence = 32767;
            else if (gamma_min < kRatioHighQ10)
                absence = ((kRatioHighQ10 - gamma_min) << 15) / (kRatioHighQ10 - kRatioLowQ10);
        }
        int64_t presence = 32767;
        if (absence >= 32767) {
            presence = 0;
        } else if (absence > 0) {
            // p = 1 / (1 + q / (1 - q) (1 + xi) exp(-v))
            int64_t odds = (absence << 15) / (32768 - absence);              // Q15
            int64_t term = odds * (1024 + xi) >> 10;                         // Q15
            term = term * t.exp_neg[std::min<int64_t>(v >> 4, 1024)] >> 15;  // Q15
            presence = (int64_t)32767 * 32768 / (32768 + term);
        }
        // Noise follows the bin more slowly where speech is likely.
        if (ns->frames >= kInitFrames) {
            int64_t alpha = 27853 + (4915 * presence >> 15);  // 0.85 + 0.15 p
            ns->noise[k] += (32768 - alpha) * (power[k] - ns->noise[k]) >> 15;
        }
        int64_t gain = (presence * gain_h1 + (32767 - presence) * kGainFloorQ15) >> 15;
        ns->prev_snr[k] = (int32_t)std::min<int64_t>((gain * gain >> 15) * gamma >> 15, kMaxRatioQ10);
        out_re[k] = (int32_t)((int64_t)re[k] * gain >> 15);
        out_im[k] = (int32_t)((int64_t)im[k] * gain >> 15);
    }
    ++ns->frames;
}
