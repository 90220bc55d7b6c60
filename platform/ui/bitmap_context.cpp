#include "platform/ui/bitmap_context.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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
// worked out in double precision exactly as the general path does; only the
// blending of the four samples is done in single precision, four channels at
// once.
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
        const int i0 = static_cast<int>(f);
        const int i1 = std::min(i0 + 1, length - 1);
        taps.offset0.push_back(i0 * stride);
        taps.offset1.push_back(i1 * stride);
        const float w = static_cast<float>(f - i0);
        taps.weight.push_back(w);
        const auto second = static_cast<int32_t>(std::lround(w * kFixedOne));
        taps.fixedPair.push_back((kFixedOne - second) | (second << 16));
    }
    return taps;
}

#if defined(__SSE2__)
inline __m128 loadPixel(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero));
}
#endif

#if defined(__SSE2__)
// Two pixels' channels interleaved as 16 bits: r of p, r of q, g of p, ...
inline __m128i channelPairs(const uint8_t* p, const uint8_t* q) {
    int32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, q, 4);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), _mm_setzero_si128());
}

// The bilinear sample in fixed point (weights in 1/16384, the rows' blend
// kept to 1/128 of a level before the columns' weights apply): within one
// level of the exact sample. False, writing nothing, when the result's alpha
// is 0, where the exact rule (is the sample transparent at all?) needs the
// exact path.
inline bool sampleFixed(const uint8_t* q00, const uint8_t* q01, const uint8_t* q10, const uint8_t* q11, int32_t waPair,
                        int32_t wbPair, uint8_t* d) {
    const __m128i wa = _mm_set1_epi32(waPair);
    const __m128i top = _mm_srai_epi32(_mm_madd_epi16(channelPairs(q00, q01), wa), 7);
    const __m128i bottom = _mm_srai_epi32(_mm_madd_epi16(channelPairs(q10, q11), wa), 7);
    const __m128i both = _mm_packs_epi32(top, bottom);
    const __m128i pairs = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
    __m128i v = _mm_madd_epi16(pairs, _mm_set1_epi32(wbPair));
    v = _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << 20)), 21);
    v = _mm_packs_epi32(v, v);
    v = _mm_packus_epi16(v, v);
    const auto out = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    if ((out >> 24) == 0) return false;
    std::memcpy(d, &out, 4);
    return true;
}
#endif

// Bilinear sample of four stored pixels with weights wa (between 0 and 1 of
// the same row offset) and wb (between the two row offsets), written as the
// source-over of it onto a transparent pixel gives: the colour itself, or
// nothing where the sample is fully transparent.
inline void samplePixel(const uint8_t* q00, const uint8_t* q01, const uint8_t* q10, const uint8_t* q11, float wa,
                        float wb, uint8_t* d) {
#if defined(__SSE2__)
    const __m128 a0 = _mm_set1_ps(1 - wa), a1 = _mm_set1_ps(wa);
    const __m128 top = _mm_add_ps(_mm_mul_ps(loadPixel(q00), a0), _mm_mul_ps(loadPixel(q01), a1));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(loadPixel(q10), a0), _mm_mul_ps(loadPixel(q11), a1));
    const __m128 s = _mm_add_ps(_mm_mul_ps(top, _mm_set1_ps(1 - wb)), _mm_mul_ps(bottom, _mm_set1_ps(wb)));
    __m128i i = _mm_cvtps_epi32(s);
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    int32_t v = _mm_cvtsi128_si32(i);
    if (_mm_cvtss_f32(_mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 3, 3, 3))) <= 0) v = 0;
    std::memcpy(d, &v, 4);
#else
    float s[4];
    for (int k = 0; k < 4; ++k) {
        const float top = q00[k] * (1 - wa) + q01[k] * wa, bottom = q10[k] * (1 - wa) + q11[k] * wa;
        s[k] = top * (1 - wb) + bottom * wb;
    }
    for (int k = 0; k < 4; ++k) d[k] = s[3] > 0 ? static_cast<uint8_t>(std::lround(std::clamp(s[k], 0.0f, 255.0f))) : 0;
#endif
}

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
    const uint8_t* src = image.pixels().data();
    for (size_t r = 0; r < rows.weight.size(); ++r) {
        const uint8_t* b0 = src + rows.offset0[r];
        const uint8_t* b1 = src + rows.offset1[r];
        const float wb = rows.weight[r];
        uint8_t* d = &rgba_[(static_cast<size_t>(rows.first + static_cast<int>(r)) * static_cast<size_t>(width_) +
                             static_cast<size_t>(columns.first)) *
                            4];
        const int32_t wbPair = rows.fixedPair[r];
        for (size_t c = 0; c < columns.weight.size(); ++c, d += 4) {
            const std::ptrdiff_t a0 = columns.offset0[c], a1 = columns.offset1[c];
#if defined(__SSE2__)
            if (sampleFixed(b0 + a0, b0 + a1, b1 + a0, b1 + a1, columns.fixedPair[c], wbPair, d)) continue;
#endif
            samplePixel(b0 + a0, b0 + a1, b1 + a0, b1 + a1, columns.weight[c], wb, d);
        }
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
