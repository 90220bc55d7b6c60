// Table-driven fixed-point arithmetic of the end-point detector. The tables
// are made once, on first use, and only read afterwards.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "speech/vsc/audio/vad_records.h"

namespace {

constexpr int32_t kLn2Q22 = 2907270;  // ln 2 × 2^22

struct Tables {
    // The extra entry, ln 2 at 256, lets the interpolation read index + 1 even when index is 255.
    int32_t ln_frac[257];  // ln(1 + i/256) in Q22
    // One full turn in 1024 steps, scaled by 32767 rather than 32768 so that 1.0 fits in 16 bits.
    int16_t cos_q15[1024];
    int16_t sin_q15[1024];
    Tables() {
        for (int i = 0; i <= 256; ++i) ln_frac[i] = (int32_t)std::lround(std::log(1.0 + i / 256.0) * 4194304.0);
        for (int i = 0; i < 1024; ++i) {
            double a = 2.0 * M_PI * i / 1024.0;
            cos_q15[i] = (int16_t)std::lround(std::cos(a) * 32767.0);
            sin_q15[i] = (int16_t)std::lround(std::sin(a) * 32767.0);
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

// Writes x as 2^msb (1 + frac / 65536) and adds msb ln 2 to the interpolated logarithm of the
// bracket. For x = 3, msb is 1 and frac 32768, so entry 128 gives ln 1.5 and the sum is ln 3. Zero
// gives 0 like one, and must return early because the leading-zero count is undefined for it.
int32_t vad_ln_q22(uint64_t x) {
    if (x <= 1) return 0;
    int msb = 63 - __builtin_clzll(x);
    // The 16 bits below the leading one: 8 pick the table entry, 8 interpolate.
    uint32_t frac = msb >= 16 ? (uint32_t)((x >> (msb - 16)) & 0xFFFF) : (uint32_t)((x << (16 - msb)) & 0xFFFF);
    uint32_t index = frac >> 8, part = frac & 0xFF;
    const int32_t* t = tables().ln_frac;
    int32_t f = t[index] + (int32_t)(((int64_t)(t[index + 1] - t[index]) * part) >> 8);
    return msb * kLn2Q22 + f;
}

int vad_ln_level(uint64_t q) {
    // The smallest integers whose logarithm reaches 1, 2, ... 9.
    static const uint64_t kSteps[9] = {3, 8, 21, 55, 149, 404, 1097, 2981, 8104};
    // For q = 20 the steps 3 and 8 are passed and 21 is not, so the level is 2.
    int level = 0;
    while (level < 9 && q >= kSteps[level]) ++level;
    return level;
}

// Finds the root one binary digit at a time, rounding down. For x = 10, bit starts at 4, r goes 4
// then 3, and 3 is returned.
uint32_t vad_isqrt(uint64_t x) {
    uint64_t r = 0, bit = 1ULL << 62;
    while (bit > x) bit >>= 2;
    while (bit) {
        if (x >= r + bit) {
            x -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return (uint32_t)r;
}

void vad_fft(int32_t* re, int32_t* im, int n, int* exponent) {
    const Tables& t = tables();
    *exponent = 0;
    // Bit-reversal order: j counts up with its bits mirrored. With n = 8, i = 1 meets j = 4; the
    // test i < j keeps i = 4 from swapping the pair back.
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (int len = 2; len <= n; len <<= 1) {
        // Halve everything before a stage that could leave 15 bits.
        int32_t peak = 0;
        for (int i = 0; i < n; ++i) peak = std::max(peak, std::max(std::abs(re[i]), std::abs(im[i])));
        // The whole array is halved together so that one exponent holds for every point. A peak of
        // 40000 is halved twice, to 10000, and adds 2.
        while (peak > 16383) {
            for (int i = 0; i < n; ++i) {
                re[i] >>= 1;
                im[i] >>= 1;
            }
            peak >>= 1;
            ++*exponent;
        }
        // A stage of length len uses every step-th table entry; for len = 8 that is every 128th.
        int step = 1024 / len;
        for (int i = 0; i < n; i += len) {
            for (int k = 0; k < len / 2; ++k) {
                int32_t wr = t.cos_q15[k * step], wi = -t.sin_q15[k * step];
                int32_t* ar = &re[i + k];
                int32_t* ai = &im[i + k];
                int32_t* br = &re[i + k + len / 2];
                int32_t* bi = &im[i + k + len / 2];
                // Both products are taken before *br and *bi are overwritten below.
                int32_t tr = (int32_t)(((int64_t)*br * wr - (int64_t)*bi * wi) >> 15);
                int32_t ti = (int32_t)(((int64_t)*br * wi + (int64_t)*bi * wr) >> 15);
                *br = *ar - tr;
                *bi = *ai - ti;
                *ar += tr;
                *ai += ti;
            }
        }
    }
}

int32_t vad_prepare_frame(const int16_t* frame, int frame_len, const int16_t* window, int32_t pre_emphasis_q15,
                          int32_t* re, int32_t* im, int fft_len) {
    int64_t sum = 0;
    for (int i = 0; i < frame_len; ++i) sum += frame[i];
    int32_t mean = (int32_t)(sum / frame_len);
    int32_t previous = 0;
    for (int i = 0; i < fft_len; ++i) {
        if (i < frame_len) {
            int32_t x = frame[i] - mean;
            int32_t y = x - ((pre_emphasis_q15 * previous) >> 15);
            // Keeps the sample before emphasis, so each output depends on just two inputs and
            // errors do not build up.
            previous = x;
            re[i] = std::clamp((y * window[i]) >> 15, -32768, 32767);
        } else {
            re[i] = 0;
        }
        im[i] = 0;
    }
    return mean;
}
