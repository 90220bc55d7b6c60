#include "platform/ui/snapshot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/foundation/files.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/control.h"
#include "platform/ui/font.h"
#include "platform/ui/glyph_face.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/outline.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/table_view_cell.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace platform {

namespace {

// Our pixel font: 5 x 7 cells for the printable ASCII characters, one byte a
// row, the leftmost column in bit 4.
constexpr std::uint8_t kGlyphs[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},
    {0x08, 0x14, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}, {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00}, {0x00, 0x00, 0x04, 0x00, 0x04, 0x04, 0x08},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x17, 0x15, 0x17, 0x10, 0x0E}, {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x10, 0x10, 0x08, 0x04, 0x02, 0x01, 0x01}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},
};

// Straight RGBA pixels with source-over drawing, everything clipped to `clip`
// (in points) and with coverage of partly covered pixels.
class Canvas {
public:
    // On opaque white, or with `ground` 0 on transparent black.
    Canvas(Size size, double scale, std::uint8_t ground = 255)
        : scale_(scale),
          w_(std::max(1, static_cast<int>(std::lround(size.width * scale)))),
          h_(std::max(1, static_cast<int>(std::lround(size.height * scale)))),
          px_(static_cast<std::size_t>(w_) * h_ * 4, ground) {}

    void fill(Rect r, Color c, const Rect& clip, double alpha) {
        r = intersect(r, clip);
        if (r.size.width <= 0 || r.size.height <= 0 || c.a * alpha <= 0) return;
        const double x0 = r.origin.x * scale_, y0 = r.origin.y * scale_;
        const double x1 = (r.origin.x + r.size.width) * scale_, y1 = (r.origin.y + r.size.height) * scale_;
        const int ix0 = std::max(0, static_cast<int>(std::floor(x0))),
                  iy0 = std::max(0, static_cast<int>(std::floor(y0)));
        const int ix1 = std::min(w_, static_cast<int>(std::ceil(x1))),
                  iy1 = std::min(h_, static_cast<int>(std::ceil(y1)));
        for (int y = iy0; y < iy1; ++y) {
            const double cy = std::min(y + 1.0, y1) - std::max<double>(y, y0);
            for (int x = ix0; x < ix1; ++x) {
                const double cx = std::min(x + 1.0, x1) - std::max<double>(x, x0);
                blend(x, y, c.r, c.g, c.b, c.a * alpha * cx * cy);
            }
        }
    }

    // The part `src` (in the image's pixels) of `image` into `dst` (points),
    // sampled at pixel centres.
    void image(const Image& img, Rect src, Rect dst, const Rect& clip, double alpha) {
        const Rect shown = intersect(dst, clip);
        if (shown.size.width <= 0 || shown.size.height <= 0 || dst.size.width <= 0 || dst.size.height <= 0) return;
        const int ix0 = std::max(0, static_cast<int>(std::floor(shown.origin.x * scale_)));
        const int iy0 = std::max(0, static_cast<int>(std::floor(shown.origin.y * scale_)));
        const int ix1 = std::min(w_, static_cast<int>(std::ceil((shown.origin.x + shown.size.width) * scale_)));
        const int iy1 = std::min(h_, static_cast<int>(std::ceil((shown.origin.y + shown.size.height) * scale_)));
        const std::vector<std::uint8_t>& p = img.pixels();
        const int iw = img.pixelWidth(), ih = img.pixelHeight();
        for (int y = iy0; y < iy1; ++y) {
            const double py = (y + 0.5) / scale_;
            if (py < shown.origin.y || py >= shown.origin.y + shown.size.height) continue;
            const double v = src.origin.y + (py - dst.origin.y) / dst.size.height * src.size.height;
            const int sy = std::clamp(static_cast<int>(std::floor(v)), 0, ih - 1);
            for (int x = ix0; x < ix1; ++x) {
                const double pxp = (x + 0.5) / scale_;
                if (pxp < shown.origin.x || pxp >= shown.origin.x + shown.size.width) continue;
                const double u = src.origin.x + (pxp - dst.origin.x) / dst.size.width * src.size.width;
                const int sx = std::clamp(static_cast<int>(std::floor(u)), 0, iw - 1);
                const std::size_t k = (static_cast<std::size_t>(sy) * iw + sx) * 4;
                blend(x, y, p[k] / 255.0, p[k + 1] / 255.0, p[k + 2] / 255.0, p[k + 3] / 255.0 * alpha);
            }
        }
    }

    // A glyph's coverage (in pixels) in colour `c`; a pixel is drawn when its
    // centre lies inside `clip`.
    void coverage(const GlyphFace::Coverage& g, Color c, const Rect& clip, double alpha) {
        const int cx0 = std::max({0, g.left, static_cast<int>(std::ceil(clip.minX() * scale_ - 0.5))});
        const int cy0 = std::max({0, g.top, static_cast<int>(std::ceil(clip.minY() * scale_ - 0.5))});
        const int cx1 = std::min({w_, g.left + g.width, static_cast<int>(std::ceil(clip.maxX() * scale_ - 0.5))});
        const int cy1 = std::min({h_, g.top + g.height, static_cast<int>(std::ceil(clip.maxY() * scale_ - 0.5))});
        for (int y = cy0; y < cy1; ++y)
            for (int x = cx0; x < cx1; ++x) {
                const std::uint8_t a =
                    g.alpha[static_cast<std::size_t>(y - g.top) * g.width + static_cast<std::size_t>(x - g.left)];
                if (a != 0) blend(x, y, c.r, c.g, c.b, c.a * alpha * a / 255.0);
            }
    }

    double scale() const { return scale_; }

    std::shared_ptr<Image> take(double scale) { return Image::fromPixels(w_, h_, std::move(px_), scale); }

    static Rect intersect(const Rect& a, const Rect& b) {
        const double x = std::max(a.minX(), b.minX()), y = std::max(a.minY(), b.minY());
        const double r = std::min(a.maxX(), b.maxX()), btm = std::min(a.maxY(), b.maxY());
        return {x, y, std::max(0.0, r - x), std::max(0.0, btm - y)};
    }

private:
    void blend(int x, int y, double r, double g, double b, double a) {
        if (a <= 0) return;
        a = std::min(a, 1.0);
        std::uint8_t* d = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
        d[0] = static_cast<std::uint8_t>(std::lround(r * 255 * a + d[0] * (1 - a)));
        d[1] = static_cast<std::uint8_t>(std::lround(g * 255 * a + d[1] * (1 - a)));
        d[2] = static_cast<std::uint8_t>(std::lround(b * 255 * a + d[2] * (1 - a)));
        d[3] = 255;
    }

    double scale_;
    int w_, h_;
    std::vector<std::uint8_t> px_;
};

// The next code point of `s` from `i` (a broken sequence gives U+FFFD).
char32_t nextCodePoint(const std::string& s, std::size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i++]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (c >= 0x80 && extra == 0) return 0xFFFD;
    char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
    while (extra-- > 0) {
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    }
    return cp;
}

// One character in the built-in pixel font, `advance` wide: for characters
// the font lacks, and for all of them when there is no font.
void drawBuiltinGlyph(Canvas& canvas, char32_t c, double x, double top, double advance, double line, double em,
                      const DrawOp& op, const Rect& clip, double alpha) {
    if (c >= 0x21 && c <= 0x7E) {
        // Six columns to the half em (one of them spacing), seven rows in the middle of the line.
        const double cell = advance / 6;
        const double cellY = std::min(cell * 1.15, em / 8);
        const double y0 = top + (line - 7 * cellY) / 2;
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (kGlyphs[c - 0x20][row] & (0x10 >> col))
                    canvas.fill({x + (col + 0.5) * cell, y0 + row * cellY, cell, cellY}, op.color, clip, alpha);
    } else if (c != ' ' && c != 0x3000 && c != '\t') {
        // A box with a pattern of the character's own: 4 x 4 cells from its code.
        const double inset = advance * 0.12;
        const Rect glyph{x + inset, top + (line - (advance - 2 * inset)) / 2, advance - 2 * inset, advance - 2 * inset};
        const double t = std::max(0.6, glyph.size.width / 14);
        canvas.fill({glyph.origin.x, glyph.origin.y, glyph.size.width, t}, op.color, clip, alpha * 0.7);
        canvas.fill({glyph.origin.x, glyph.maxY() - t, glyph.size.width, t}, op.color, clip, alpha * 0.7);
        canvas.fill({glyph.origin.x, glyph.origin.y, t, glyph.size.height}, op.color, clip, alpha * 0.7);
        canvas.fill({glyph.maxX() - t, glyph.origin.y, t, glyph.size.height}, op.color, clip, alpha * 0.7);
        std::uint32_t bits = static_cast<std::uint32_t>(c) * 2654435761u;
        bits ^= bits >> 15;
        const double step = (glyph.size.width - 2 * t) / 4;
        for (int k = 0; k < 16; ++k)
            if (bits & (1u << k))
                canvas.fill({glyph.origin.x + t + (k % 4) * step, glyph.origin.y + t + (k / 4) * step, step, step},
                            op.color, clip, alpha);
    }
}

// One line of text from the left of `box`, each character advancing by the
// metric the layout measured with; glyphs sit on a baseline that centres the
// font's ascent and descent in the line.
void drawText(Canvas& canvas, const DrawOp& op, const Rect& box, const Rect& clip, double alpha, double scaleX,
              double scaleY) {
    const std::shared_ptr<GlyphFace> face = GlyphFace::current();
    const double em = op.font.pointSize * scaleY;
    const double line = op.font.lineHeight() * scaleY;
    const double top = box.origin.y;
    double baseline = top + line / 2;
    if (face) baseline = top + (line - (face->ascent() + face->descent()) * em) / 2 + face->ascent() * em;
    const double pixels = canvas.scale();
    double x = box.origin.x;
    for (std::size_t i = 0; i < op.text.size();) {
        const char32_t c = nextCodePoint(op.text, i);
        if (c == '\n' || c == '\r') continue;
        const double advance = characterAdvance(c, op.font) * scaleX;
        std::optional<GlyphFace::Coverage> glyph;
        if (face)
            glyph = face->render(c, op.font.pointSize * scaleX * pixels, em * pixels, x * pixels,
                                 std::round(baseline * pixels), op.font.bold);
        if (glyph)
            canvas.coverage(*glyph, op.color, clip, alpha);
        else
            drawBuiltinGlyph(canvas, c, x, top, advance, line, em, op, clip, alpha);
        x += advance;
    }
}

// The image into `dst`, its caps (when stretchable) kept at their size.
void drawImage(Canvas& canvas, const Image& img, const Rect& dst, const Rect& clip, double alpha) {
    const int iw = img.pixelWidth(), ih = img.pixelHeight();
    if (iw <= 0 || ih <= 0) return;
    const EdgeInsets caps = img.capInsets();
    const double s = img.scale();
    if (caps.left <= 0 && caps.right <= 0 && caps.top <= 0 && caps.bottom <= 0) {
        canvas.image(img, {0, 0, static_cast<double>(iw), static_cast<double>(ih)}, dst, clip, alpha);
        return;
    }
    // Three columns and rows: caps drawn at their size (shrunk when the
    // destination is smaller), the middle stretched.
    const double srcX[4] = {0, caps.left * s, iw - caps.right * s, static_cast<double>(iw)};
    const double srcY[4] = {0, caps.top * s, ih - caps.bottom * s, static_cast<double>(ih)};
    const double fitX = std::min(1.0, dst.size.width / std::max(1e-9, caps.left + caps.right));
    const double fitY = std::min(1.0, dst.size.height / std::max(1e-9, caps.top + caps.bottom));
    const double dstX[4] = {dst.minX(), dst.minX() + caps.left * fitX, dst.maxX() - caps.right * fitX, dst.maxX()};
    const double dstY[4] = {dst.minY(), dst.minY() + caps.top * fitY, dst.maxY() - caps.bottom * fitY, dst.maxY()};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const Rect from{srcX[c], srcY[r], std::max(srcX[c + 1] - srcX[c], 0.0),
                            std::max(srcY[r + 1] - srcY[r], 0.0)};
            const Rect to{dstX[c], dstY[r], dstX[c + 1] - dstX[c], dstY[r + 1] - dstY[r]};
            if (from.size.width <= 0 || from.size.height <= 0 || to.size.width <= 0 || to.size.height <= 0) continue;
            canvas.image(img, from, to, clip, alpha);
        }
}

// What a drawing leaves out: a view and the views inside it, and everything
// drawn after a view (set `stopped` once it is drawn).
struct Omit {
    const View* leftOut = nullptr;
    const View* lastDrawn = nullptr;
    bool stopped = false;
};

void drawView(Canvas& canvas, const std::shared_ptr<View>& v, const View* root, Rect clip, double alpha, Omit& omit) {
    if (omit.stopped) return;
    if (v->isHidden() || v->alpha() < 0.01 || v.get() == omit.leftOut) {
        if (v.get() == omit.lastDrawn) omit.stopped = true;
        return;
    }
    alpha *= v->alpha();
    const Rect frame = v->convertRectToView(v->bounds(), root);
    const double sx = v->bounds().size.width > 0 ? frame.size.width / v->bounds().size.width : 1;
    const double sy = v->bounds().size.height > 0 ? frame.size.height / v->bounds().size.height : 1;
    // Alerts and sheets dim what lies below them.
    if (dynamic_cast<const ModalPanel*>(v.get()) != nullptr) canvas.fill(frame, Color::rgba(0, 0, 0, 0.4), clip, 1);
    for (const DrawOp& op : v->lastDrawing().operations()) {
        const Rect r = v->convertRectToView(op.rect, root);
        switch (op.kind) {
            case DrawOp::Kind::FillRect: canvas.fill(r, op.color, clip, alpha); break;
            case DrawOp::Kind::StrokeRect: {
                const double t = std::max(1.0, v->layer().borderWidth * sx);
                canvas.fill({r.minX(), r.minY(), r.size.width, t}, op.color, clip, alpha);
                canvas.fill({r.minX(), r.maxY() - t, r.size.width, t}, op.color, clip, alpha);
                canvas.fill({r.minX(), r.minY(), t, r.size.height}, op.color, clip, alpha);
                canvas.fill({r.maxX() - t, r.minY(), t, r.size.height}, op.color, clip, alpha);
                break;
            }
            case DrawOp::Kind::Image:
                if (op.image) drawImage(canvas, *op.image, r, clip, alpha);
                break;
            case DrawOp::Kind::Text: drawText(canvas, op, r, clip, alpha, sx, sy); break;
            case DrawOp::Kind::Line: {
                const Point a = v->convertPointToView(op.from, root), b = v->convertPointToView(op.to, root);
                const int steps = std::max(1, static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) * 2));
                for (int i = 0; i <= steps; ++i) {
                    const double t = static_cast<double>(i) / steps;
                    canvas.fill({a.x + (b.x - a.x) * t - 0.5, a.y + (b.y - a.y) * t - 0.5, 1, 1}, op.color, clip,
                                alpha * 0.5);
                }
                break;
            }
        }
    }
    if (v->clipsToBounds() || v->layer().masksToBounds) clip = Canvas::intersect(clip, frame);
    const auto subviews = v->subviews();
    for (const auto& s : subviews) drawView(canvas, s, root, clip, alpha, omit);
    if (v.get() == omit.lastDrawn) omit.stopped = true;
}

// The snapshot with `leftOut` and the views inside it not drawn, and with
// nothing drawn after `lastDrawn` (in the tree's order) when it is given.
std::shared_ptr<Image> render(const std::shared_ptr<View>& root, double scale, const View* leftOut,
                              std::uint8_t ground = 255, const View* lastDrawn = nullptr) {
    CORVANE_ASSERT_MAIN_THREAD();
    if (!root || !(scale > 0) || scale > 8) return nullptr;
    const Size size = root->bounds().size;
    if (!(size.width > 0) || !(size.height > 0) || size.width > 4096 || size.height > 4096) return nullptr;
    Canvas canvas(size, scale, ground);
    const Rect all{0, 0, size.width, size.height};
    // The root is drawn in its own bounds; its subviews through their place in it.
    Omit omit{leftOut, lastDrawn, false};
    drawView(canvas, root, root.get(), all, 1, omit);
    return canvas.take(scale);
}

// The pixels lying wholly inside `r` (points), or nothing when none does.
struct PixelBox {
    int x0, y0, x1, y1;
};
std::optional<PixelBox> pixelsInside(const Image& img, const Rect& r, double scale) {
    const PixelBox box{std::max(0, static_cast<int>(std::ceil(r.minX() * scale - 1e-6))),
                       std::max(0, static_cast<int>(std::ceil(r.minY() * scale - 1e-6))),
                       std::min(img.pixelWidth(), static_cast<int>(std::floor(r.maxX() * scale + 1e-6))),
                       std::min(img.pixelHeight(), static_cast<int>(std::floor(r.maxY() * scale + 1e-6)))};
    if (box.x0 >= box.x1 || box.y0 >= box.y1) return std::nullopt;
    return box;
}

std::uint32_t colourAt(const Image& img, int x, int y) {
    const std::uint8_t* p = &img.pixels()[(static_cast<std::size_t>(y) * img.pixelWidth() + x) * 4];
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

// The one colour of every pixel in `box`, or nothing when they differ.
std::optional<std::uint32_t> oneColour(const Image& img, const PixelBox& box) {
    const std::uint32_t first = colourAt(img, box.x0, box.y0);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            if (colourAt(img, x, y) != first) return std::nullopt;
    return first;
}

// Whether `alone` (a view's tree drawn by itself on transparent black) has a
// drawn pixel.
bool drawsAnywhere(const Image& alone) {
    const std::vector<std::uint8_t>& p = alone.pixels();
    for (std::size_t k = 3; k < p.size(); k += 4)
        if (p[k] != 0) return true;
    return false;
}

// Whether the pixels of `box` are the same in both pictures.
bool samePixels(const Image& a, const Image& b, const PixelBox& box) {
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            if (colourAt(a, x, y) != colourAt(b, x, y)) return false;
    return true;
}

// Whether `view` is a list (a scroll view) or lies in one.
bool heldByList(const View& view) {
    if (dynamic_cast<const ScrollView*>(&view) != nullptr) return true;
    for (auto v = view.superview(); v; v = v->superview())
        if (dynamic_cast<const ScrollView*>(v.get()) != nullptr) return true;
    return false;
}

// Whether the screen's edge cuts `view`, whose visible part is `shown`: on a
// side where the view reaches past what shows, what shows ends at the
// window's edge. Lists and what they hold are left alone: their content
// scrolls into view.
bool cutByScreenEdge(const View& view, const Rect& shown, const Rect& screen) {
    if (dynamic_cast<const ScrollView*>(&view) != nullptr) return false;
    for (auto v = view.superview(); v; v = v->superview())
        if (dynamic_cast<const TableView*>(v.get()) != nullptr) return false;
    const Rect whole = view.convertRectToView(view.bounds(), nullptr);
    constexpr double kSlack = 0.5;
    return (whole.minX() < shown.minX() - kSlack && shown.minX() <= screen.minX() + kSlack) ||
           (whole.maxX() > shown.maxX() + kSlack && shown.maxX() >= screen.maxX() - kSlack) ||
           (whole.minY() < shown.minY() - kSlack && shown.minY() <= screen.minY() + kSlack) ||
           (whole.maxY() > shown.maxY() + kSlack && shown.maxY() >= screen.maxY() - kSlack);
}

// Whether `view` takes the taps meant for another element under it that a
// finger acts on (a control, a row, a list): the window's hit test in the
// middle of that element's visible part lands in `view`.
bool takesTapsForOthers(const std::shared_ptr<View>& view, const Outline& outline, Window& window) {
    const Rect mine = visibleRectInWindow(*view);
    for (const OutlineElement& other : outline.elements) {
        const View* o = other.view.get();
        if (o == view.get() || o->isDescendantOf(view.get()) || view->isDescendantOf(o)) continue;
        if (dynamic_cast<const Control*>(o) == nullptr && dynamic_cast<const ScrollView*>(o) == nullptr &&
            dynamic_cast<const TableViewCell*>(o) == nullptr)
            continue;
        const Rect r = visibleRectInWindow(*o);
        if (r.isEmpty() || r.intersection(mine).isEmpty()) continue;
        const auto hit = window.hitTest({r.midX(), r.midY()});
        if (hit && (hit == view || hit->isDescendantOf(view.get()))) return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<Image> renderSnapshot(const std::shared_ptr<View>& root, double scale) {
    return render(root, scale, nullptr);
}

std::vector<UndrawnElement> undrawnElements(const std::shared_ptr<Window>& window, double scale) {
    CORVANE_ASSERT_MAIN_THREAD();
    std::vector<UndrawnElement> out;
    const std::shared_ptr<Image> shown = render(window, scale, nullptr);
    if (!shown) return out;
    const Outline outline = describeWindow(window);
    for (const OutlineElement& e : outline.elements) {
        const Rect frame = visibleRectInWindow(*e.view);
        // Listed inside a view that does not hold it as its subview: the
        // display pass never draws it, and the snapshot would place it
        // outside the window's tree.
        if (e.view->window() != window) {
            out.push_back({e.view, e.line, frame, UndrawnElement::Why::Detached});
            continue;
        }
        const auto box = pixelsInside(*shown, frame, scale);
        if (!box) continue;  // less than a pixel shows
        const bool reached =
            std::find(outline.numbered.begin(), outline.numbered.end(), e.view) != outline.numbered.end();
        if (dynamic_cast<const Control*>(e.view.get()) != nullptr &&
            cutByScreenEdge(*e.view, frame, window->bounds())) {
            out.push_back({e.view, e.line, frame, UndrawnElement::Why::Cut});
            continue;
        }
        const auto colour = oneColour(*shown, *box);
        if (!colour) {
            // Over a screen that shows through it: a layer that takes the
            // taps for the controls under it has to show itself.
            if (reached && takesTapsForOthers(e.view, outline, *window)) {
                const std::shared_ptr<Image> behind = render(window, scale, e.view.get());
                if (behind && samePixels(*behind, *shown, *box))
                    out.push_back({e.view, e.line, frame, UndrawnElement::Why::SeenThrough});
            }
            continue;
        }
        // One colour throughout: drawn by the element (a filled box) or by
        // what lies behind it, which the snapshot without it tells.
        const std::shared_ptr<Image> behind = render(window, scale, e.view.get());
        if (!behind || oneColour(*behind, *box) != colour) continue;
        // Drawn as far as the element only: when it shows there, views drawn
        // after it hide it, and those show nothing there themselves (the box
        // is one colour): a blank view stands over what the outline lists.
        const std::shared_ptr<Image> upTo = render(window, scale, nullptr, 255, e.view.get());
        const std::shared_ptr<Image> upToWithout = render(window, scale, e.view.get(), 255, e.view.get());
        if (!upTo || !upToWithout) continue;
        if (!samePixels(*upTo, *upToWithout, *box)) {
            // A list and its content under a view over the list (its live
            // filter's results) stay listed as the list; what stands outside a
            // list (a panel's texts and buttons) does not lie under a blank view.
            if (!heldByList(*e.view)) out.push_back({e.view, e.line, frame, UndrawnElement::Why::Hidden});
            continue;
        }
        // Of an element cut by the edge of what clips it only a margin may
        // show (the top of a label whose text sits lower): blank there as
        // long as it draws elsewhere.
        const Rect whole = e.view->convertRectToView(e.view->bounds(), nullptr);
        const bool cut = frame.size.width < whole.size.width - 1e-6 || frame.size.height < whole.size.height - 1e-6;
        if (cut) {
            const std::shared_ptr<Image> alone = render(e.view, scale, nullptr, 0);
            if (!alone || drawsAnywhere(*alone)) continue;
        }
        out.push_back({e.view, e.line, frame, UndrawnElement::Why::Blank});
    }
    return out;
}

bool writeSnapshot(const std::shared_ptr<View>& root, const std::string& path, std::string* error, double scale) {
    auto failed = [&](const std::string& why) {
        if (error != nullptr) *error = why;
        return false;
    };
    const std::shared_ptr<Image> image = renderSnapshot(root, scale);
    if (!image) return failed("there is nothing to draw");
    const std::optional<std::vector<std::uint8_t>> png = imagePNGRepresentation(*image);
    if (!png) return failed("the picture could not be encoded");
    // A picture goes where a file of the user's may be, never in the place
    // of what is no file (a FIFO, a symbolic link, a device such as /dev/full
    // when run as root): that is refused and left as it is. A new picture
    // gets what the umask leaves of 0666, as any file a program makes; a file
    // it replaces keeps its own mode.
    const std::error_code written =
        writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()), 0666,
                            Replacing::RegularFileOnly);
    if (written == std::errc::file_exists) {
        const std::string there = notRegularFile(path);
        return failed("cannot write " + path + ": " + (there.empty() ? written.message() : there));
    }
    if (written) {
        // Why, in the user's terms: a mistyped folder is the usual cause.
        std::error_code ignored;
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder, ignored))
            return failed("cannot write " + path + ": there is no folder " + folder.string());
        return failed("cannot write " + path + ": " + written.message());
    }
    return true;
}

}  // namespace platform
