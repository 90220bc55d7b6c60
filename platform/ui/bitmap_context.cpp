#include "platform/ui/bitmap_context.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace platform {

namespace {

thread_local std::vector<std::unique_ptr<BitmapContext>> tContexts;

uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L)); }

// Where a point (u, v) of the upright picture (0..1 each) lies in the stored
// bitmap. The orientations are the camera's (EXIF 1-8). For the sideways
// ones, the stored first row and first column end up on these edges:
// left: left, bottom; right: right, top; left mirrored: left, top (a flip
// over the main diagonal); right mirrored: right, bottom.
void orientedToStored(ImageOrientation o, double u, double v, double& su, double& sv) {
    switch (o) {
        case ImageOrientation::Up: su = u, sv = v; break;
        case ImageOrientation::Down: su = 1 - u, sv = 1 - v; break;
        case ImageOrientation::Left: su = 1 - v, sv = u; break;
        case ImageOrientation::Right: su = v, sv = 1 - u; break;
        case ImageOrientation::UpMirrored: su = 1 - u, sv = v; break;
        case ImageOrientation::DownMirrored: su = u, sv = 1 - v; break;
        case ImageOrientation::LeftMirrored: su = v, sv = u; break;
        case ImageOrientation::RightMirrored: su = 1 - v, sv = 1 - u; break;
    }
}

}  // namespace

BitmapContext::BitmapContext(Size pointSize, double scale, bool opaque)
    : size_(pointSize), scale_(scale > 0 ? scale : 1) {
    width_ = std::max(1, static_cast<int>(std::lround(pointSize.width * scale_)));
    height_ = std::max(1, static_cast<int>(std::lround(pointSize.height * scale_)));
    rgba_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
    blank_ = !opaque;
    if (opaque)
        for (size_t i = 3; i < rgba_.size(); i += 4) rgba_[i] = 255;
}

void BitmapContext::restoreState() {
    if (saved_.empty()) return;
    ctm_ = saved_.back();
    saved_.pop_back();
}

void BitmapContext::fillRect(const Rect& rect, Color c) {
    AffineTransform inv;
    if (!ctm_.invert(inv)) return;
    blank_ = false;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            Point p = inv.apply(Point{(x + 0.5) / scale_, (y + 0.5) / scale_});
            if (!rect.contains(p)) continue;
            uint8_t* d = &rgba_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4];
            double a = c.a, da = d[3] / 255.0;
            double oa = a + da * (1 - a);
            auto mix = [&](double s, uint8_t dst) { return oa > 0 ? (s * a + dst / 255.0 * da * (1 - a)) / oa : 0.0; };
            d[0] = toByte(mix(c.r, d[0]));
            d[1] = toByte(mix(c.g, d[1]));
            d[2] = toByte(mix(c.b, d[2]));
            d[3] = toByte(oa);
        }
}

void BitmapContext::drawImage(const Image& image, const Rect& rect) { draw(image, rect, true); }
void BitmapContext::drawBitmap(const Image& image, const Rect& rect) { draw(image, rect, false); }

namespace {

// Source-over with straight alpha; `s` holds red, green, blue, alpha in 0..1.
void blendPixel(uint8_t* d, const double s[4]) {
    double a = s[3], da = d[3] / 255.0;
    double oa = a + da * (1 - a);
    for (int k = 0; k < 3; ++k) d[k] = toByte(oa > 0 ? (s[k] * a + d[k] / 255.0 * da * (1 - a)) / oa : 0.0);
    d[3] = toByte(oa);
}

// One axis of a scaled drawing onto a blank bitmap: for each context column
// (or row) the rectangle covers, the two stored pixels it samples (as byte
// offsets into the stored bitmap) and the weight of the second. Positions are
// worked out in double precision exactly as the general path does.
struct Taps {
    int first = 0;  // context column (row) of the first entry
    std::vector<std::ptrdiff_t> offset0, offset1;
    std::vector<float> weight;
    // The weights of the first and second pixel in 1/16384, as the low and
    // high halves of 32 bits.
    std::vector<int32_t> fixedPair;
};

constexpr int kFixedOne = 1 << 14;

// `position(i)` is the point coordinate of context column (row) i's centre;
// `part(t)` its place along the picture (0..1) as the stored axis sees it.
// On an axis of two pixels or more the second pixel is always the one after
// the first (the last position takes the last pixel whole as the second), so
// a pair can be read as one 8-byte piece along the stored rows.
template <typename Position, typename Part>
Taps makeTaps(int from, int to, double origin, double extent, int length, std::ptrdiff_t stride, Position position,
              Part part) {
    Taps taps;
    taps.first = from;
    for (int i = from; i < to; ++i) {
        const double p = position(i);
        if (!(p >= origin && p < origin + extent)) {
            if (taps.weight.empty()) taps.first = i + 1;
            continue;
        }
        const double f = std::clamp(part((p - origin) / extent) * length - 0.5, 0.0, length - 1.0);
        int i0 = static_cast<int>(f);
        float w = static_cast<float>(f - i0);
        if (i0 == length - 1 && length > 1) i0 = length - 2, w = 1;
        const int i1 = std::min(i0 + 1, length - 1);
        taps.offset0.push_back(i0 * stride);
        taps.offset1.push_back(i1 * stride);
        taps.weight.push_back(w);
        const auto second = static_cast<int32_t>(std::lround(w * kFixedOne));
        taps.fixedPair.push_back((kFixedOne - second) | (second << 16));
    }
    return taps;
}

// Bilinear sample of four stored pixels with weights wa (between 0 and 1 of
// the same row offset) and wb (between the two row offsets), written as the
// source-over of it onto a transparent pixel gives: the colour itself, or
// nothing where the sample is fully transparent.
inline void samplePixel(const uint8_t* q00, const uint8_t* q01, const uint8_t* q10, const uint8_t* q11, float wa,
                        float wb, uint8_t* d) {
    float s[4];
    for (int k = 0; k < 4; ++k) {
        const float top = q00[k] * (1 - wa) + q01[k] * wa, bottom = q10[k] * (1 - wa) + q11[k] * wa;
        s[k] = top * (1 - wb) + bottom * wb;
    }
    for (int k = 0; k < 4; ++k) d[k] = s[3] > 0 ? static_cast<uint8_t>(std::lround(std::clamp(s[k], 0.0f, 255.0f))) : 0;
}

// The scaled drawing in fixed point. Each context pixel reads two pairs of
// neighbours along a stored row (8 bytes each, at p and q), blends the pairs
// with the weights wA (1/16384, kept to 1/128 of a level), then the two
// pixels of the result with wB: within one level of the exact sample. The
// weights sit in every 32 bits of their register as (first, second) halves.
// When the stored rows run along the context's rows, p and q are the same
// column in the two sampled rows, wA the row's weight and wB the column's;
// drawn sideways, p and q are the column's two stored rows, wA the column's
// weight and wB the row's.
struct FixedRow {
    const uint8_t* b0;           // the row's first sampled stored pixel
    std::ptrdiff_t b1;           // the row's second sampled pixel, from b0
    int32_t rowPair;             // the row's weights
    float rowWeight;             // and as the exact path takes it
    const std::ptrdiff_t* a0;    // per column: first sampled pixel, from b0
    const std::ptrdiff_t* a1;    // per column: second, from b0
    const int32_t* columnPairs;  // per column, each repeated four times
    const float* columnWeights;  // per column, for the exact path
    bool sideways;
    // The next row's two sampled stored rows (when not sideways): fetched
    // into the cache while this row is worked on.
    const uint8_t* next0 = nullptr;
    const uint8_t* next1 = nullptr;
};

// A fixed-point result with no alpha left may be a trace the exact rule
// keeps (or drops the colour of): those pixels of columns [from, to) are
// sampled again exactly.
[[gnu::noinline]] void exactWhereClear(const FixedRow& row, int from, int to, uint8_t* d) {
    for (int c = from; c < to; ++c, d += 4)
        if (d[3] == 0) {
            const uint8_t* b0 = row.b0;
            samplePixel(b0 + row.a0[c], b0 + row.a1[c], b0 + row.b1 + row.a0[c], b0 + row.b1 + row.a1[c],
                        row.columnWeights[c], row.rowWeight, d);
        }
}

#if defined(__SSE2__)
inline __m128i sampleFixed(const uint8_t* p, const uint8_t* q, __m128i wA, __m128i wB) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
    const __m128i first = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(x, zero), wA), 7);
    const __m128i second = _mm_slli_epi32(_mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(x, zero), wA), 7), 16);
    const __m128i v = _mm_madd_epi16(_mm_or_si128(first, second), wB);
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << 20)), 21);
}

inline __m128i sampleColumn(const FixedRow& row, int c, __m128i rowPair) {
    const __m128i columnPair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.columnPairs + 4 * c));
    const uint8_t* b0 = row.b0;
    return row.sideways ? sampleFixed(b0 + row.a0[c], b0 + row.a1[c], columnPair, rowPair)
                        : sampleFixed(b0 + row.a0[c], b0 + row.b1 + row.a0[c], rowPair, columnPair);
}

// Context columns [from, to) of one row, two at a time.
void fixedColumnsSse2(const FixedRow& row, int from, int to, uint8_t* d) {
    const __m128i rowPair = _mm_set1_epi32(row.rowPair);
    int c = from;
    for (; c + 1 < to; c += 2, d += 8) {
        if (row.next0) {
            _mm_prefetch(reinterpret_cast<const char*>(row.next0 + row.a0[c]), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(row.next1 + row.a0[c]), _MM_HINT_T0);
        }
        const __m128i packed = _mm_packs_epi32(sampleColumn(row, c, rowPair), sampleColumn(row, c + 1, rowPair));
        const __m128i out = _mm_packus_epi16(packed, packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), out);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(out, _mm_setzero_si128())) & 0x88) exactWhereClear(row, c, c + 2, d);
    }
    if (c < to) {
        const __m128i packed = _mm_packs_epi32(sampleColumn(row, c, rowPair), _mm_setzero_si128());
        const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(packed, packed));
        std::memcpy(d, &out, 4);
        exactWhereClear(row, c, c + 1, d);
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define CORVANE_SCALE_AVX2 1
// Two context columns at once, one in each 128-bit half, with the same
// arithmetic as sampleFixed: the same pixels on every machine.
__attribute__((target("avx2"))) inline __m256i sampleFixedAvx2(const uint8_t* p0, const uint8_t* q0, const uint8_t* p1,
                                                               const uint8_t* q1, __m256i wA, __m256i wB) {
    const __m256i zero = _mm256_setzero_si256();
    const __m128i x0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0)));
    const __m128i x1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q1)));
    const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(x0), x1, 1);
    const __m256i first = _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(x, zero), wA), 7);
    const __m256i second =
        _mm256_slli_epi32(_mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi8(x, zero), wA), 7), 16);
    const __m256i v = _mm256_madd_epi16(_mm256_or_si256(first, second), wB);
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << 20)), 21);
}

// Columns c and c + 1.
__attribute__((target("avx2"))) inline __m256i sampleColumnsAvx2(const FixedRow& row, int c, __m256i rowPair) {
    const __m256i columnPairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.columnPairs + 4 * c));
    const uint8_t* b0 = row.b0;
    if (row.sideways)
        return sampleFixedAvx2(b0 + row.a0[c], b0 + row.a1[c], b0 + row.a0[c + 1], b0 + row.a1[c + 1], columnPairs,
                               rowPair);
    return sampleFixedAvx2(b0 + row.a0[c], b0 + row.b1 + row.a0[c], b0 + row.a0[c + 1], b0 + row.b1 + row.a0[c + 1],
                           rowPair, columnPairs);
}

// Context columns [from, to) of one row, four at a time; returns where it stopped.
__attribute__((target("avx2"))) int fixedColumnsAvx2(const FixedRow& row, int from, int to, uint8_t* d) {
    const __m256i rowPair = _mm256_set1_epi32(row.rowPair);
    int c = from;
    for (; c + 3 < to; c += 4, d += 16) {
        if (row.next0) {
            _mm_prefetch(reinterpret_cast<const char*>(row.next0 + row.a0[c]), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(row.next1 + row.a0[c]), _MM_HINT_T0);
        }
        // The halves hold columns c and c + 2, then c + 1 and c + 3.
        __m256i v = _mm256_packs_epi32(sampleColumnsAvx2(row, c, rowPair), sampleColumnsAvx2(row, c + 2, rowPair));
        v = _mm256_packus_epi16(v, v);
        const __m128i out = _mm_unpacklo_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), out);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(out, _mm_setzero_si128())) & 0x8888) exactWhereClear(row, c, c + 4, d);
    }
    return c;
}

bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif
#endif

}  // namespace

// A picture scaled (or turned by quarters, or mirrored) onto a blank context
// without rotation: every stored coordinate depends on one context axis only,
// so the sampling positions are worked out once per column and once per row.
// The orientation decides which context axis walks which stored axis.
void BitmapContext::drawScaledOntoBlank(const Image& image, const Rect& rect, ImageOrientation o,
                                        const AffineTransform& inv, int x0, int y0, int x1, int y1) {
    const int sw = image.pixelWidth(), sh = image.pixelHeight();
    const bool sideways = o == ImageOrientation::Left || o == ImageOrientation::Right ||
                          o == ImageOrientation::LeftMirrored || o == ImageOrientation::RightMirrored;
    const std::ptrdiff_t rowStride = static_cast<std::ptrdiff_t>(sw) * 4;
    auto storedU = [&](double u) {  // the stored coordinate the picture's u (left to right) moves
        double su = 0, sv = 0;
        orientedToStored(o, u, 0.5, su, sv);
        return sideways ? sv : su;
    };
    auto storedV = [&](double v) {
        double su = 0, sv = 0;
        orientedToStored(o, 0.5, v, su, sv);
        return sideways ? su : sv;
    };
    const Taps columns = makeTaps(
        x0, x1, rect.origin.x, rect.size.width, sideways ? sh : sw, sideways ? rowStride : 4,
        [&](int x) {
            return inv.apply(Point{(x + 0.5) / scale_, 0}).x;
        },
        storedU);
    const Taps rows = makeTaps(
        y0, y1, rect.origin.y, rect.size.height, sideways ? sw : sh, sideways ? 4 : rowStride,
        [&](int y) {
            return inv.apply(Point{0, (y + 0.5) / scale_}).y;
        },
        storedV);
    const int count = static_cast<int>(columns.weight.size());
    // Pairs along the stored rows need two pixels in a row.
    const bool fixed = sw > 1;
    std::vector<int32_t> columnPairs;
    if (fixed) {
        columnPairs.resize(columns.fixedPair.size() * 4);
        for (size_t c = 0; c < columns.fixedPair.size(); ++c)
            std::fill_n(columnPairs.begin() + static_cast<std::ptrdiff_t>(c) * 4, 4, columns.fixedPair[c]);
    }
    const uint8_t* src = image.pixels().data();
    for (size_t r = 0; r < rows.weight.size(); ++r) {
        const uint8_t* b0 = src + rows.offset0[r];
        uint8_t* line = &rgba_[(static_cast<size_t>(rows.first + static_cast<int>(r)) * static_cast<size_t>(width_) +
                                static_cast<size_t>(columns.first)) *
                               4];
        FixedRow row{b0,
                     rows.offset1[r] - rows.offset0[r],
                     rows.fixedPair[r],
                     rows.weight[r],
                     columns.offset0.data(),
                     columns.offset1.data(),
                     columnPairs.data(),
                     columns.weight.data(),
                     sideways};
        if (!sideways && r + 1 < rows.weight.size()) {
            row.next0 = src + rows.offset0[r + 1];
            row.next1 = src + rows.offset1[r + 1];
        }
#if defined(__SSE2__)
        if (fixed) {
            int done = 0;
#if defined(CORVANE_SCALE_AVX2)
            if (hasAvx2()) done = fixedColumnsAvx2(row, 0, count, line);
#endif
            fixedColumnsSse2(row, done, count, line + static_cast<std::ptrdiff_t>(done) * 4);
            continue;
        }
#endif
        // Nothing is drawn here yet, so every pixel is clear: all are sampled exactly.
        exactWhereClear(row, 0, count, line);
    }
}

void BitmapContext::draw(const Image& image, const Rect& rect, bool oriented) {
    AffineTransform inv;
    if (rect.isEmpty() || image.pixelWidth() <= 0 || !ctm_.invert(inv)) return;
    const bool blank = blank_;
    blank_ = false;
    const int sw = image.pixelWidth(), sh = image.pixelHeight();
    const auto& src = image.pixels();
    const ImageOrientation o = oriented ? image.orientation() : ImageOrientation::Up;
    const bool sideways = o == ImageOrientation::Left || o == ImageOrientation::Right ||
                          o == ImageOrientation::LeftMirrored || o == ImageOrientation::RightMirrored;
    const int w = sideways ? sh : sw, h = sideways ? sw : sh;  // the picture as it looks, in pixels
    // Only the pixels the transformed rectangle can touch.
    Rect box = ctm_.apply(rect);
    int x0 = std::max(0, static_cast<int>(std::floor(box.minX() * scale_)));
    int y0 = std::max(0, static_cast<int>(std::floor(box.minY() * scale_)));
    int x1 = std::min(width_, static_cast<int>(std::ceil(box.maxX() * scale_)));
    int y1 = std::min(height_, static_cast<int>(std::ceil(box.maxY() * scale_)));
    auto pixel = [&](int x, int y) {
        return &rgba_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4];
    };

    const double px = rect.origin.x * scale_, py = rect.origin.y * scale_;
    if (ctm_.isIdentity() && px == std::floor(px) && py == std::floor(py) && rect.size.width * scale_ == w &&
        rect.size.height * scale_ == h) {
        // Unscaled and untransformed on whole pixels (turning a photo
        // upright): each context pixel takes one image pixel whole, as
        // sampling would. The stored pixel steps evenly across the picture,
        // so the orientation is asked three times, not once per pixel.
        auto stored = [&](int lx, int ly) {
            double su = 0, sv = 0;
            orientedToStored(o, (lx + 0.5) / w, (ly + 0.5) / h, su, sv);
            return std::array<long, 2>{std::lround(su * sw - 0.5), std::lround(sv * sh - 0.5)};
        };
        const auto origin = stored(0, 0), alongX = stored(1, 0), alongY = stored(0, 1);
        const long xdx = alongX[0] - origin[0], xdy = alongX[1] - origin[1];
        const long ydx = alongY[0] - origin[0], ydy = alongY[1] - origin[1];
        const long ox = std::lround(px), oy = std::lround(py);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const long lx = x - ox, ly = y - oy;
                if (lx < 0 || ly < 0 || lx >= w || ly >= h) continue;
                const long sx = origin[0] + lx * xdx + ly * ydx, sy = origin[1] + lx * xdy + ly * ydy;
                const uint8_t* sp =
                    &src[(static_cast<size_t>(sy) * static_cast<size_t>(sw) + static_cast<size_t>(sx)) * 4];
                uint8_t* d = pixel(x, y);
                if (sp[3] == 255 || (d[3] == 0 && sp[3] > 0)) {
                    std::copy(sp, sp + 4, d);  // what blending gives here, exactly
                } else {
                    const double s[4] = {sp[0] / 255.0, sp[1] / 255.0, sp[2] / 255.0, sp[3] / 255.0};
                    blendPixel(d, s);
                }
            }
        return;
    }

    if (blank && inv.b == 0 && inv.c == 0) {
        drawScaledOntoBlank(image, rect, o, inv, x0, y0, x1, y1);
        return;
    }

    auto at = [&](int xx, int yy, int k) {
        return src[(static_cast<size_t>(yy) * static_cast<size_t>(sw) + static_cast<size_t>(xx)) * 4 +
                   static_cast<size_t>(k)] /
               255.0;
    };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            Point p = inv.apply(Point{(x + 0.5) / scale_, (y + 0.5) / scale_});
            if (!rect.contains(p)) continue;
            double u = (p.x - rect.origin.x) / rect.size.width, v = (p.y - rect.origin.y) / rect.size.height;
            double su = u, sv = v;
            orientedToStored(o, u, v, su, sv);
            // Bilinear sample at pixel centres, clamped at the edges.
            double fx = std::clamp(su * sw - 0.5, 0.0, sw - 1.0), fy = std::clamp(sv * sh - 0.5, 0.0, sh - 1.0);
            int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
            int ix1 = std::min(ix + 1, sw - 1), iy1 = std::min(iy + 1, sh - 1);
            double tx = fx - ix, ty = fy - iy;
            double s[4];
            for (int k = 0; k < 4; ++k)
                s[k] = (at(ix, iy, k) * (1 - tx) + at(ix1, iy, k) * tx) * (1 - ty) +
                       (at(ix, iy1, k) * (1 - tx) + at(ix1, iy1, k) * tx) * ty;
            blendPixel(pixel(x, y), s);
        }
}

std::shared_ptr<Image> BitmapContext::makeImage() const { return Image::fromPixels(width_, height_, rgba_, scale_); }

std::shared_ptr<Image> BitmapContext::takeImage() && {
    return Image::fromPixels(width_, height_, std::move(rgba_), scale_);
}

void beginImageContext(Size size, bool opaque, double scale) {
    tContexts.push_back(std::make_unique<BitmapContext>(size, scale, opaque));
}

BitmapContext* currentImageContext() { return tContexts.empty() ? nullptr : tContexts.back().get(); }

std::shared_ptr<Image> imageFromCurrentImageContext() {
    auto* c = currentImageContext();
    return c ? c->makeImage() : nullptr;
}

void endImageContext() {
    if (!tContexts.empty()) tContexts.pop_back();
}

}  // namespace platform
