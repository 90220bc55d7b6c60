/*
 * Generates PNG pictures from a colour, a kind and a seed text, and reads the type and size of PNG
 * or JPEG data from its header bytes. A scene starts as a Canvas of floating-point colours, is
 * filled by one drawing function, gets its caption on top and goes to libpng as bytes; a solid
 * picture skips the canvas. The drawing functions take their random values from one Dice passed
 * along, so the number and order of draws decide the picture: an added draw changes all that
 * follow it. Sizes out of range and encoding failures give an empty string.
 */
#include "tools/community_service/images.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/glyph_face.h"

namespace community {
namespace {

// libpng hands over the file in consecutive pieces, so each call must append. The io pointer is
// the string given to png_set_write_fn.
void appendToString(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// A string needs no flushing, but a null flush function would make libpng fall back to its own,
// which treats the io pointer as a FILE.
void flushNothing(png_structp) {}

// The casts keep bytes from 0x80 up from being sign-extended where char is signed. The caller must
// make sure that at + 1 is inside `bytes`.
unsigned readBig16(std::string_view bytes, std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

// Needs four bytes from `at`; the upper half is widened before the shift so that it stays
// unsigned.
std::uint32_t readBig32(std::string_view bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(readBig16(bytes, at)) << 16) | readBig16(bytes, at + 2);
}

// An RGB picture, three bytes a pixel, row by row, encoded as PNG.
std::string encodePng(int width, int height, const std::vector<png_byte>& rgb) {
    std::string out;
    // libpng 1.6 wants its own version string here.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // No error handler was given, so libpng reports a failure by jumping back here. This has to
    // precede the calls that can fail; whatever was written so far is dropped.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendToString, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are read straight from `rgb` without a check, so it must hold width * height * 3 bytes.
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_byte*>(rgb.data() + static_cast<std::size_t>(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct Rgb {
    double r, g, b;
};

Rgb rgbOf(std::uint32_t c) { return {((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0}; }

// t = 0 gives `a`, t = 1 gives `b`. Nothing is clamped here; Canvas::bytes() limits the final
// values.
Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

const Rgb kWhite{1, 1, 1}, kBlack{0, 0, 0};

// The picture being drawn, in colours 0..1.
class Canvas {
public:
    // The pixels are value-initialised, so a new canvas is black.
    Canvas(int width, int height) : w_(width), h_(height), px_(static_cast<std::size_t>(width) * height) {}
    int width() const { return w_; }
    int height() const { return h_; }

    // Every pixel coloured by `shade(x, y)` (pixel centres, in pixels).
    template <typename Shade>
    void paint(Shade shade) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) px_[index(x, y)] = shade(x + 0.5, y + 0.5);
    }
    // `c` over the pixels `inside(x, y)` covers, sampled four times a pixel.
    template <typename Inside>
    void shape(Rgb c, double alpha, Inside inside) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                int hits = 0;
                // The samples lie at 0.25 and 0.75 in both directions, which softens edges: three
                // hits of four at alpha 0.9 blend with 0.675.
                for (int k = 0; k < 4; ++k) hits += inside(x + 0.25 + 0.5 * (k % 2), y + 0.25 + 0.5 * (k / 2)) ? 1 : 0;
                if (hits > 0) blend(x, y, c, alpha * hits / 4);
            }
    }
    void blend(int x, int y, Rgb c, double alpha) {
        // Pixels outside the canvas are dropped, so caption glyphs may reach over the edge without
        // a check by the caller.
        if (x < 0 || y < 0 || x >= w_ || y >= h_ || alpha <= 0) return;
        Rgb& d = px_[index(x, y)];
        d = mix(d, c, std::min(alpha, 1.0));
    }
    std::vector<png_byte> bytes() const {
        std::vector<png_byte> out;
        out.reserve(px_.size() * 3);
        for (const Rgb& p : px_)
            for (double v : {p.r, p.g, p.b})
                out.push_back(static_cast<png_byte>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
        return out;
    }

private:
    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y) * w_ + x; }
    int w_, h_;
    std::vector<Rgb> px_;
};

// A small generator of its own (the same seed, the same numbers on every machine).
class Dice {
public:
    explicit Dice(std::string_view seed) {
        // Mixes in one byte at a time, so order counts. Unsigned bytes keep non-ASCII seeds the
        // same whether or not char is signed.
        for (unsigned char c : seed) state_ = (state_ ^ c) * 1099511628211ull;
    }
    double next() {
        // Relies on unsigned arithmetic wrapping at 64 bits.
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        // The upper 53 bits fit a double exactly, so the result is at least 0 and always below 1.
        // The low bits of such a generator repeat soonest and are discarded.
        return static_cast<double>(state_ >> 11) / static_cast<double>(1ull << 53);
    }
    double between(double lo, double hi) { return lo + (hi - lo) * next(); }

private:
    std::uint64_t state_ = 14695981039346656037ull;
};

// Sky, sun, three ranges of hills and water: a landscape in the picture's colour.
void drawLandscape(Canvas& c, Rgb base, Dice& dice) {
    // Here and in the other scenes each draw has its own declarator or is the sole draw in its
    // call. Two draws among the arguments of one call would have no fixed order, and the picture
    // could differ between compilers.
    const double w = c.width(), h = c.height();
    const Rgb skyTop = mix(base, {0.25, 0.45, 0.85}, 0.55), skyLow = mix(base, {1, 0.9, 0.75}, 0.7);
    c.paint([&](double, double y) { return mix(skyTop, skyLow, y / h); });
    const double sunX = dice.between(0.15, 0.85) * w, sunY = dice.between(0.15, 0.35) * h;
    const double sunR = dice.between(0.06, 0.1) * std::min(w, h);
    // The faint halo goes first, 1.6 times as wide, so the full disc covers its middle.
    c.shape({1, 0.95, 0.7}, 0.35, [&](double x, double y) { return std::hypot(x - sunX, y - sunY) < sunR * 1.6; });
    c.shape({1, 0.97, 0.8}, 1, [&](double x, double y) { return std::hypot(x - sunX, y - sunY) < sunR; });
    // Back to front: each range is darker (0.15, 0.35, 0.55 black) and lower, and covers the one
    // before. The levels step by 0.12 h and shift by at most 0.04 h, so they cannot change places:
    // 0.49 h at most for the first, 0.53 h at least for the second.
    for (int layer = 0; layer < 3; ++layer) {
        const double level = h * (0.45 + 0.12 * layer + dice.between(-0.04, 0.04));
        // Frequencies are in waves per picture width, 1.5 to 4 here, so the hills keep their shape
        // at any size. A phase up to 6.3 covers about one full turn.
        const double a1 = dice.between(0.03, 0.08) * h, f1 = dice.between(1.5, 4) * 2 * M_PI / w,
                     p1 = dice.between(0, 6.3);
        const double a2 = dice.between(0.01, 0.03) * h, f2 = dice.between(6, 11) * 2 * M_PI / w,
                     p2 = dice.between(0, 6.3);
        const Rgb shade = mix(mix(base, {0.2, 0.45, 0.25}, 0.5), kBlack, 0.15 + 0.2 * layer);
        c.shape(shade, 1, [&](double x, double y) {
            // y grows downwards, so subtracting the sines raises the crest above `level`.
            return y > level - a1 * std::sin(x * f1 + p1) - a2 * std::sin(x * f2 + p2);
        });
    }
    const double shore = h * dice.between(0.78, 0.86);
    c.shape(mix(skyTop, kBlack, 0.1), 0.85, [&](double, double y) { return y > shore; });
    // Glints 1.2 pixels high; one that starts near the right edge is cut off by the canvas.
    for (int k = 0; k < 6; ++k) {
        const double y0 = shore + (h - shore) * dice.next(), x0 = w * dice.next(), len = w * dice.between(0.05, 0.2);
        c.shape(kWhite, 0.35, [&](double x, double y) { return std::fabs(y - y0) < 0.6 && x > x0 && x < x0 + len; });
    }
}

// A street front: a wall, a striped awning and lit windows.
void drawStreet(Canvas& c, Rgb base, Dice& dice) {
    const double w = c.width(), h = c.height();
    const Rgb wall = mix(base, kWhite, 0.45), stripe = mix(base, kBlack, 0.2);
    c.paint([&](double x, double y) { return mix(wall, mix(wall, kBlack, 0.25), 0.5 * y / h + 0.2 * x / w); });
    const double awningTop = h * dice.between(0.12, 0.22), awningBottom = awningTop + h * 0.16;
    // Rounding gives 5 to 9 whole stripes, so none is cut at the right edge. At width 700 with 7
    // stripes each is 100 wide, and x = 250 falls in stripe 2, an even one in the darker colour.
    const double band = w / std::round(dice.between(5, 9));
    c.shape(stripe, 1, [&](double x, double y) {
        return y > awningTop && y < awningBottom && static_cast<int>(x / band) % 2 == 0;
    });
    c.shape(kWhite, 0.9, [&](double x, double y) {
        return y > awningTop && y < awningBottom && static_cast<int>(x / band) % 2 == 1;
    });
    const int columns = 2 + static_cast<int>(dice.next() * 3);
    // Each window is two gaps wide with one gap on either side. Three columns make 10 gaps, with
    // windows from 1 to 3, 4 to 6 and 7 to 9.
    const double gap = w / (columns * 3 + 1);
    for (int i = 0; i < columns; ++i) {
        const double x0 = gap * (1 + 3 * i), top = awningBottom + h * 0.08;
        const Rgb glass = mix({1, 0.85, 0.45}, base, dice.between(0.1, 0.4));
        c.shape(glass, 1, [&](double x, double y) { return x > x0 && x < x0 + 2 * gap && y > top && y < h * 0.9; });
        c.shape(mix(glass, kBlack, 0.5), 1,
                [&](double x, double y) { return std::fabs(x - (x0 + gap)) < 0.7 && y > top && y < h * 0.9; });
    }
    // Starts at 0.9 h, exactly where the windows end.
    c.shape(mix(wall, kBlack, 0.55), 1, [&](double, double y) { return y > h * 0.9; });
}

// Round shapes out of focus over a gradient: a close-up of a dish or a lamp.
void drawCloseUp(Canvas& c, Rgb base, Dice& dice) {
    const double w = c.width(), h = c.height();
    const Rgb dark = mix(base, kBlack, 0.6), light = mix(base, kWhite, 0.3);
    const double cx = dice.between(0.3, 0.7) * w, cy = dice.between(0.3, 0.7) * h;
    const double reach = std::hypot(w, h) * 0.6;
    // With the centre at 0.3 of both sides the far corner is 0.7 of the diagonal away, beyond
    // `reach`, so the ratio is capped at 1.
    c.paint([&](double x, double y) { return mix(light, dark, std::min(1.0, std::hypot(x - cx, y - cy) / reach)); });
    for (int k = 0; k < 14; ++k) {
        const double bx = w * dice.next(), by = h * dice.next(), r = std::min(w, h) * dice.between(0.03, 0.12);
        const Rgb tint = mix(mix(base, {1, 0.9, 0.6}, dice.next()), kWhite, 0.3);
        c.shape(tint, dice.between(0.25, 0.6), [&](double x, double y) { return std::hypot(x - bx, y - by) < r; });
    }
    // The plate shares its centre with the gradient and is drawn after the blurred lights, so it
    // hides those behind it.
    const double plate = std::min(w, h) * 0.32;
    c.shape(mix(kWhite, base, 0.08), 1, [&](double x, double y) { return std::hypot(x - cx, y - cy) < plate; });
    c.shape(mix(base, {0.9, 0.5, 0.2}, 0.4), 1,
            [&](double x, double y) { return std::hypot(x - cx, y - cy) < plate * 0.62; });
}

// A badge: the colour in a soft gradient with a ring and an emblem.
void drawLogo(Canvas& c, Rgb base, Dice& dice) {
    const double w = c.width(), h = c.height(), m = std::min(w, h);
    c.paint(
        [&](double x, double y) { return mix(mix(base, kWhite, 0.25), mix(base, kBlack, 0.25), (x + y) / (w + h)); });
    const double cx = w / 2, cy = h * 0.42;
    c.shape(kWhite, 0.9, [&](double x, double y) {
        const double d = std::hypot(x - cx, y - cy);
        return d < m * 0.3 && d > m * 0.24;
    });
    // Three to six lobes, since next() stays below 1.
    const int points = 3 + static_cast<int>(dice.next() * 4);
    const double turn = dice.between(0, M_PI);
    c.shape(kWhite, 0.9, [&](double x, double y) {
        const double a = std::atan2(y - cy, x - cx) + turn, d = std::hypot(x - cx, y - cy);
        // The radius swings between 0.03 m and 0.17 m, so the emblem stays inside the ring, whose
        // inner edge is at 0.24 m.
        return d < m * (0.1 + 0.07 * std::cos(points * a));
    });
}

// A head and shoulders over a gradient, in the picture's colour.
void drawAvatar(Canvas& c, Rgb base, Dice& dice) {
    const double w = c.width(), h = c.height();
    c.paint([&](double, double y) { return mix(mix(base, kWhite, 0.35), base, y / h); });
    const Rgb figure = mix(base, dice.next() < 0.5 ? kWhite : kBlack, 0.55);
    c.shape(figure, 1, [&](double x, double y) { return std::hypot(x - w / 2, y - h * 0.4) < std::min(w, h) * 0.2; });
    c.shape(figure, 1, [&](double x, double y) {
        // An ellipse centred on the bottom edge, so just its upper half shows, rising to 0.64 h.
        const double dx = (x - w / 2) / (w * 0.36), dy = (y - h) / (h * 0.36);
        return dx * dx + dy * dy < 1;
    });
}

// `caption` in white on a dark band across the lower part, as large as fits;
// nothing when it would be too small to read or there is no font.
void drawCaption(Canvas& c, const std::string& caption) {
    const auto face = platform::GlyphFace::current();
    if (!face || caption.empty()) return;
    std::vector<char32_t> chars;
    for (std::size_t i = 0; i < caption.size();) {
        const auto b = static_cast<unsigned char>(caption[i]);
        // The lead byte gives the length of a UTF-8 sequence, and the mask below keeps its payload
        // bits: E4 B8 AD is three bytes, keeps 4 of the first and yields U+4E2D. Valid UTF-8 is
        // expected; a sequence cut off at the end stops with the string.
        const int n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        char32_t cp = n == 1 ? b : b & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + k < caption.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(caption[i + k]) & 0x3F);
        chars.push_back(cp);
        i += n;
    }
    double ems = 0;
    // Widths are in units of the font size. A character without an advance counts as 1, and the
    // drawing loop must use the same fallback or the line would be off centre.
    for (char32_t ch : chars) ems += face->advance(ch).value_or(1);
    // Also keeps a zero width out of the division below.
    if (!(ems > 0)) return;
    // A 400 by 300 picture with 10 ems allows 66 by height and 36 by width, so 36 is used, with a
    // band 54 high.
    const double size = std::min(c.height() * 0.22, c.width() * 0.9 / ems);
    if (size < 9) return;
    const double band = std::ceil(size * 1.5);
    const double top = c.height() - band;
    c.shape(kBlack, 0.45, [&](double, double y) { return y > top; });
    double x = (c.width() - ems * size) / 2;
    // Centres the line from ascent to descent within the band, taking descent as a positive
    // distance, then rounds to a whole pixel row.
    const double baseline =
        std::round(top + (band - (face->ascent() + face->descent()) * size) / 2 + face->ascent() * size);
    for (char32_t ch : chars) {
        // A character that yields no glyph draws nothing, but x still moves on by its advance.
        if (auto glyph = face->render(ch, size, size, x, baseline, false))
            for (int gy = 0; gy < glyph->height; ++gy)
                for (int gx = 0; gx < glyph->width; ++gx)
                    c.blend(glyph->left + gx, glyph->top + gy, kWhite,
                            glyph->alpha[static_cast<std::size_t>(gy) * glyph->width + gx] / 255.0);
        x += face->advance(ch).value_or(1) * size;
    }
}

}  // namespace

std::string makeSolidPng(int width, int height, std::uint32_t rgb) {
    // The limit also keeps width * height, at most 16,777,216, within an int in the loop below.
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return {};
    std::vector<png_byte> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height * 3);
    // The colour is 0xRRGGBB; bits above the lower 24 are ignored.
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), {static_cast<png_byte>((rgb >> 16) & 0xff),
                                     static_cast<png_byte>((rgb >> 8) & 0xff), static_cast<png_byte>(rgb & 0xff)});
    return encodePng(width, height, pixels);
}

std::string makeScenePng(int width, int height, std::uint32_t rgb, PictureKind kind, std::string_view seed,
                         const std::string& caption) {
    if (width < 1 || height < 1 || width > 4096 || height > 4096) return {};
    Canvas canvas(width, height);
    Dice dice(seed);
    const Rgb base = rgbOf(rgb);
    switch (kind) {
        case PictureKind::Avatar: drawAvatar(canvas, base, dice); break;
        case PictureKind::Logo: drawLogo(canvas, base, dice); break;
        case PictureKind::Photo: {
            // This draw comes before those of the scene and selects it: 40% landscape, 30% street,
            // 30% close-up.
            const double pick = dice.next();
            if (pick < 0.4)
                drawLandscape(canvas, base, dice);
            else if (pick < 0.7)
                drawStreet(canvas, base, dice);
            else
                drawCloseUp(canvas, base, dice);
            break;
        }
    }
    // Last, so that the band and text lie over the scene.
    drawCaption(canvas, caption);
    return encodePng(width, height, canvas.bytes());
}

// Only the beginning of the name counts, and case matters: "shop_3.png" is a logo, while
// "myshop.png" and "Avatar.png" are photos.
PictureKind pictureKindOf(std::string_view name) {
    if (name.rfind("avatar", 0) == 0) return PictureKind::Avatar;
    if (name.rfind("logo", 0) == 0 || name.rfind("shop", 0) == 0 || name.rfind("icon", 0) == 0)
        return PictureKind::Logo;
    return PictureKind::Photo;
}

std::optional<PictureInfo> sniffPicture(std::string_view bytes) {
    static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.substr(0, 8) == kPngSignature) {
        // After the 8 signature bytes and a 4-byte length comes "IHDR" at 12, then width at 16 and
        // height at 20, so 24 bytes suffice. The image data itself is not examined.
        if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
        return PictureInfo{"image/png", static_cast<int>(readBig32(bytes, 16)), static_cast<int>(readBig32(bytes, 20))};
    }
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    // Walks the JPEG segments from just after the start marker; four bytes cover 0xFF, the marker
    // and its length.
    while (at + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
        const unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone without a length field; reading one would take unrelated bytes
        // for a size.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const unsigned length = readBig16(bytes, at + 2);
        // The length includes its own two bytes, so a smaller value cannot be valid.
        if (length < 2) return std::nullopt;
        // C4, C8 and CC lie in the same range but do not begin a frame, so they are skipped like
        // other segments.
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // The frame header holds the height at offset 5 and the width at 7, each two bytes,
            // hence nine bytes from `at`. Height comes first, the reverse of PNG.
            if (at + 9 > bytes.size()) return std::nullopt;
            return PictureInfo{"image/jpeg", static_cast<int>(readBig16(bytes, at + 7)),
                               static_cast<int>(readBig16(bytes, at + 5))};
        }
        // The marker's two bytes are not part of the length: a length of 16 moves on by 18. A jump
        // past the end stops the loop, and the result is nothing.
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace community
