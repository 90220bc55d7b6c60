// Pitch tracker of the end-point detector (feature modes). Per frame: the
// frame less its mean, pre-emphasis, a window, an FFT and its magnitudes; a
// weighted sum of the magnitudes at the harmonics (up to 1250 Hz) of each
// pitch candidate from 70 to 474 Hz; the best candidate in each of 26 pitch
// bands; and a voicing figure, the frame's correlation with itself one pitch
// period later. A path through the bands is chosen by dynamic programming
// (staying in a band is cheaper than jumping) and read back 50 frames later,
// then median-of-5 and 5-tap smoothed. The pitch value is a frame's pitch
// relative to the mean pitch of the voiced frames around it.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "speech/vsc/audio/vad_records.h"

namespace {

constexpr int kBands = VAD_PITCH_BANDS;
constexpr int kDecideAfter = 50;
constexpr int kAround = 50;
constexpr int32_t kPreEmphasis = 32113;        // 0.98, Q15
constexpr int32_t kUnvoicedAtMost = 53687091;  // 0.05 in Q30
constexpr int64_t kJumpCost = 1200;            // per band, against Q15 scores

int ring_of(int32_t frame) { return frame % VAD_PITCH_RING; }
int history_of(int32_t frame) { return frame & (VAD_PITCH_HISTORY - 1); }

int band_of(int32_t hz_q4) {
    // Edges at the multiples of 15.625 Hz from 62 to 469 Hz.
    int band = (int)((hz_q4 * 8 / 125 - 64) / 16);  // (hz / 15.625) - 4
    return std::clamp(band, 0, kBands - 1);
}

// The band path from frame `to` back to frame `from`, starting at `band`.
void read_path(const vad_pitch_tracker* pt, int32_t to, int band, int32_t from, int32_t* pitch_out) {
    for (int32_t f = to; f >= from; --f) {
        pitch_out[f - from] = pt->pitch_q4[ring_of(f)][band];
        band = pt->back[ring_of(f)][band];
    }
}

int best_band(const vad_pitch_tracker* pt) {
    int best = 0;
    for (int b = 1; b < kBands; ++b)
        if (pt->path_score[b] > pt->path_score[best]) best = b;
    return best;
}

int32_t median5(int32_t* v) {
    std::sort(v, v + 5);
    return v[2];
}

// Makes frame pt->decided final, given the path read back to it.
void decide(vad_pitch_tracker* pt, const int32_t* path, int path_len, int32_t (*ring)[VAD_FEATURE_VALUES]) {
    int32_t d = pt->decided;
    pt->raw_q4[history_of(d)] = path[0];
    auto raw_at = [&](int32_t f) {
        if (f < 0) f = 0;
        if (f <= d) return pt->raw_q4[history_of(f)];
        return path[std::min<int32_t>(f - d, path_len - 1)];
    };
    int32_t window[5];
    for (int i = 0; i < 5; ++i) window[i] = raw_at(d - 2 + i);
    pt->median_q4[history_of(d)] = median5(window);
    int64_t sum = 0;
    int count = 0;
    for (int32_t f = std::max(0, d - 4); f <= d; ++f, ++count) sum += pt->median_q4[history_of(f)];
    int32_t smooth = (int32_t)(sum / count);
    pt->smooth_q4[history_of(d)] = smooth;

    // Mean pitch of the voiced frames within 50 on either side (all of them
    // when none is voiced): final values behind, the path ahead.
    int64_t voiced_sum = 0, all_sum = 0;
    int voiced = 0, all = 0;
    for (int32_t f = std::max(0, d - kAround); f <= d + kAround && f < pt->frames; ++f) {
        int32_t p = f <= d ? pt->smooth_q4[history_of(f)] : raw_at(f);
        all_sum += p;
        ++all;
        if (pt->voicing[ring_of(f)] > kUnvoicedAtMost) {
            voiced_sum += p;
            ++voiced;
        }
    }
    int64_t mean = voiced ? voiced_sum / voiced : all_sum / std::max(all, 1);
    int64_t ratio_q22 = mean > 0 ? ((int64_t)smooth << 22) / mean : (1 << 22);
    int32_t* v = ring[d & (VAD_FEATURE_RING - 1)];
    v[13] = (int32_t)(((ratio_q22 >> 7) * 50) - 1310720);
    v[14] = (pt->voicing[ring_of(d)] >> 11) * 5;
    ++pt->decided;
}

}  // namespace

void vad_pitch_init(vad_pitch_tracker* pt, int rate) {
    pt->fft_len = rate == 16000 ? 1024 : 512;
    int n = rate / 20;  // the whole frame buffer
    for (int i = 0; i < n; ++i)
        pt->window[i] = (int16_t)std::lround(32767.0 * (0.5 - 0.5 * std::cos(2 * M_PI * i / (n - 1))));
    // Candidates 70..474 Hz, the step growing from 1 Hz to 7 Hz.
    int count = 0;
    for (double hz = 70.0; hz <= 474.0 && count < VAD_PITCH_CANDIDATES; hz += 1.0 + (hz - 70.0) * 6.0 / 404.0) {
        pt->candidate_q4[count] = (int32_t)std::lround(hz * 16);
        pt->candidate_band[count] = (int8_t)band_of(pt->candidate_q4[count]);
        ++count;
    }
    pt->candidate_count = count;
    vad_pitch_reset(pt);
}

void vad_pitch_reset(vad_pitch_tracker* pt) {
    for (int64_t& s : pt->path_score) s = 0;
    pt->frames = 0;
    pt->decided = 0;
}

void vad_pitch_frame(vad_pitch_tracker* pt, const int16_t* frame, int frame_len, int rate,
                     int32_t (*ring)[VAD_FEATURE_VALUES]) {
    int32_t re[1024], im[1024];
    const int32_t mean = vad_prepare_frame(frame, frame_len, pt->window, kPreEmphasis, re, im, pt->fft_len);
    int exp = 0;
    vad_fft(re, im, pt->fft_len, &exp);
    int bins = pt->fft_len / 2;
    // Magnitudes up to 1250 Hz are all the harmonic sums read.
    int top = std::min(bins, 1250 * pt->fft_len / rate + 1);
    for (int k = 0; k <= top; ++k)
        re[k] = (int32_t)vad_isqrt((uint64_t)((int64_t)re[k] * re[k] + (int64_t)im[k] * im[k]));

    int64_t band_best[kBands] = {};
    int32_t band_pitch[kBands] = {};
    int64_t frame_best = 0;
    int32_t best_pitch = pt->candidate_q4[0];
    for (int c = 0; c < pt->candidate_count; ++c) {
        int32_t f = pt->candidate_q4[c];
        int64_t harmonic = 0;
        int32_t weight = 32768;
        for (int h = 1; h <= 12 && f * h <= 1250 * 16; ++h) {
            int bin = (int)(((int64_t)f * h * pt->fft_len + rate * 8) / ((int64_t)rate * 16));
            harmonic += ((int64_t)re[std::min(bin, top)] * weight) >> 15;
            weight = weight * 29491 >> 15;  // each harmonic weighs 0.9 of the one below
        }
        int b = pt->candidate_band[c];
        if (harmonic > band_best[b] || band_pitch[b] == 0) {
            band_best[b] = harmonic;
            band_pitch[b] = f;
        }
        if (harmonic > frame_best) {
            frame_best = harmonic;
            best_pitch = f;
        }
    }

    // Voicing: correlation over 10 ms with the frame one best period later.
    int hop = rate / 100;
    int period = std::clamp((int)((int64_t)rate * 16 / std::max(best_pitch, 1)), 1, frame_len - hop);
    int64_t xy = 0, xx = 0, yy = 0;
    for (int i = 0; i < hop; ++i) {
        int64_t x = frame[i] - mean, y = frame[i + period] - mean;
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    uint64_t norm = (uint64_t)vad_isqrt((uint64_t)xx) * vad_isqrt((uint64_t)yy);
    int32_t voicing = norm ? (int32_t)std::clamp<int64_t>((xy << 30) / (int64_t)norm, -(1LL << 30), 1LL << 30) : 0;

    int r = ring_of(pt->frames);
    pt->voicing[r] = voicing;
    int64_t next[kBands];
    for (int b = 0; b < kBands; ++b) {
        int32_t score = frame_best ? (int32_t)((band_best[b] << 15) / frame_best) : 0;
        pt->score[r][b] = score;
        pt->pitch_q4[r][b] = band_pitch[b] ? band_pitch[b] : best_pitch;
        int from = b;
        int64_t best = INT64_MIN;
        for (int p = 0; p < kBands; ++p) {
            int64_t s = pt->path_score[p] - kJumpCost * std::abs(p - b);
            if (s > best) {
                best = s;
                from = p;
            }
        }
        next[b] = best + score;
        pt->back[r][b] = (uint8_t)from;
    }
    // Keep the path scores near zero: only their differences matter.
    int64_t top_score = *std::max_element(next, next + kBands);
    for (int b = 0; b < kBands; ++b) pt->path_score[b] = next[b] - top_score;
    ++pt->frames;

    if (pt->frames - pt->decided > kDecideAfter) {
        int32_t path[kDecideAfter + 1];
        int32_t to = pt->frames - 1;
        read_path(pt, to, best_band(pt), pt->decided, path);
        decide(pt, path, to - pt->decided + 1, ring);
    }
}

void vad_pitch_flush(vad_pitch_tracker* pt, int32_t (*ring)[VAD_FEATURE_VALUES]) {
    int32_t path[VAD_PITCH_RING];
    while (pt->decided < pt->frames) {
        int32_t to = pt->frames - 1;
        read_path(pt, to, best_band(pt), pt->decided, path);
        decide(pt, path, to - pt->decided + 1, ring);
    }
}
