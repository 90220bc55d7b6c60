// gen_voice_images: draws the voice-input dialog's artwork (background,
// buttons, option list, error, pause and resume icons, pen, microphone and
// the six level frames) at 2x and 1x into a folder as PNG files
// ("vox_background@2x.png", "vox_background.png", ...), and the tips panel's
// own animation "2011-08-17-10-53-49.gif". The artwork is ours: a few shapes
// per image, described in the 2x pixels of the image and sampled 4 x 4 times
// per pixel, so both densities show the same picture.
//
//   gen_voice_images OUTPUT_FOLDER
//
// The output is committed in resources/voice (a test checks the sizes).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/png_writer/png_writer.h"

namespace {

// Turns shapes given as distance functions into antialiased pixels, and packs a small animation
// byte by byte. A Shape tells how far a point lies from an outline, a Paint gives the colour
// there, and Canvas::paint blends the two into its buffer, so later calls cover earlier ones.
// artwork() only collects sizes and draw callbacks; main runs each callback on a fresh Canvas per
// density and then calls writePNG. Paints carry straight alpha while the Canvas buffer is
// premultiplied. The GIF bypasses Canvas: tipsAnimation fills colour indices per frame, lzw packs
// them, and main writes the bytes.
struct Rgba {
    double r, g, b, a;
};

// A signed distance in 2x pixels: negative inside.
using Shape = std::function<double(double x, double y)>;
using Paint = std::function<Rgba(double x, double y)>;

// Measures from an inner rectangle shrunk by r, then subtracts r, which rounds the corners. r must
// not exceed half the shorter side. For roundRect(3, 3, 534, 77, 14) the point (3, 41.5) gives dx
// = 14 and dy = -24.5, so the result is 14 + 0 - 14 = 0, on the edge.
Shape roundRect(double x, double y, double w, double h, double r) {
    return [=](double px, double py) {
        double cx = x + w / 2, cy = y + h / 2;
        double dx = std::fabs(px - cx) - (w / 2 - r), dy = std::fabs(py - cy) - (h / 2 - r);
        double outside = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
        return outside + std::min(std::max(dx, dy), 0.0) - r;
    };
}

Shape circle(double cx, double cy, double r) {
    return [=](double px, double py) { return std::hypot(px - cx, py - cy) - r; };
}

// Clamping t to 0..1 measures points beyond an end from the end itself, which gives round caps
// reaching halfWidth past both ends. The two ends must differ, or t becomes 0 / 0.
Shape segment(double ax, double ay, double bx, double by, double halfWidth) {
    return [=](double px, double py) {
        double vx = bx - ax, vy = by - ay, wx = px - ax, wy = py - ay;
        double t = std::clamp((wx * vx + wy * vy) / (vx * vx + vy * vy), 0.0, 1.0);
        return std::hypot(wx - t * vx, wy - t * vy) - halfWidth;
    };
}

// A triangle by its corners (any winding).
Shape triangle(double x0, double y0, double x1, double y1, double x2, double y2) {
    // Each edge value is the signed distance to that edge's line, and its sign depends on the
    // winding. Inside, all three are positive for one winding and negative for the other, hence
    // the min or max. For (19,14), (19,39), (39,26.5) the cross product is -500, so max is used.
    // Past a corner the value is smaller than the true distance, which does not matter for a plain
    // fill.
    return [=](double px, double py) {
        auto edge = [&](double ax, double ay, double bx, double by) {
            return ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / std::hypot(bx - ax, by - ay);
        };
        double e0 = edge(x0, y0, x1, y1), e1 = edge(x1, y1, x2, y2), e2 = edge(x2, y2, x0, y0);
        bool ccw = ((x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0)) > 0;
        return ccw ? -std::min({e0, e1, e2}) : std::max({e0, e1, e2});
    };
}

Paint solid(Rgba c) {
    return [c](double, double) { return c; };
}

// Above y0 the colour stays at top and below y1 at bottom. y0 and y1 must differ because their
// difference is the divisor.
Paint vertical(double y0, double y1, Rgba top, Rgba bottom) {
    return [=](double, double y) {
        double t = std::clamp((y - y0) / (y1 - y0), 0.0, 1.0);
        return Rgba{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t,
                    top.a + (bottom.a - top.a) * t};
    };
}

Rgba rgb(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

class Canvas {
public:
    // `w2`, `h2`: the size in 2x pixels; `scale` 2 or 1.
    Canvas(int w2, int h2, int scale)
        : scale_(scale), w_((w2 * scale + 1) / 2), h_((h2 * scale + 1) / 2), px_((size_t)w_ * h_, Rgba{0, 0, 0, 0}) {}

    void paint(const Shape& shape, const Paint& color, double inner = -1e9, double outer = 0) {
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                int hits = 0;
                double sx2 = 0, sy2 = 0;
                for (int sy = 0; sy < 4; ++sy) {
                    for (int sx = 0; sx < 4; ++sx) {
                        // Sample centres are converted to 2x coordinates, so shapes never need to
                        // know the density. At scale 1 pixel 0 samples 0.25, 0.75, 1.25 and 1.75;
                        // at scale 2 it samples 0.125 to 0.875.
                        const double px = (x + (sx + 0.5) / 4) * 2 / scale_;
                        const double py = (y + (sy + 0.5) / 4) * 2 / scale_;
                        const double d = shape(px, py);
                        if (d >= inner && d < outer) {
                            ++hits;
                            sx2 = px;
                            sy2 = py;
                        }
                    }
                }
                // The paint is evaluated once per pixel, at the last sample that hit, so the
                // colour comes from a point inside the band. Coverage goes in sixteenths: 8 hits
                // give 0.5.
                if (hits > 0) blend(px_[(size_t)y * w_ + x], color(sx2, sy2), hits / 16.0);
            }
        }
    }

    bool writePNG(const std::string& path) const {
        // PNG stores straight alpha, so the colour is divided by alpha again. Untouched pixels
        // have alpha 0 and are written as zeros instead of dividing by it.
        auto fill = [this](int y, std::uint8_t* row) {
            for (int x = 0; x < w_; ++x) {
                const Rgba& p = px_[(size_t)y * w_ + x];
                row[x * 4] = channel(p.a > 0 ? p.r / p.a : 0);
                row[x * 4 + 1] = channel(p.a > 0 ? p.g / p.a : 0);
                row[x * 4 + 2] = channel(p.a > 0 ? p.b / p.a : 0);
                row[x * 4 + 3] = channel(p.a);
            }
        };
        return pngwriter::writeFile(path, pngwriter::encode(w_, h_, pngwriter::Channels::Rgba, fill));
    }

private:
    // Premultiplied source-over.
    static void blend(Rgba& d, Rgba c, double coverage) {
        double a = c.a * coverage;
        d.r = c.r * a + d.r * (1 - a);
        d.g = c.g * a + d.g * (1 - a);
        d.b = c.b * a + d.b * (1 - a);
        d.a = a + d.a * (1 - a);
    }
    static std::uint8_t channel(double v) { return (std::uint8_t)std::lround(std::clamp(v, 0.0, 1.0) * 255); }

    int scale_, w_, h_;
    std::vector<Rgba> px_;
};

// The size is in 2x pixels. draw is called once per density, so it must depend only on what it
// captured and on the canvas it is given.
struct Art {
    std::string name;
    int w2, h2;
    std::function<void(Canvas&)> draw;
};

const Rgba kEdge = rgb(150, 170, 200);

// A dialog button: rounded, a vertical gradient, a light edge.
std::function<void(Canvas&)> button(int w, int h, Rgba top, Rgba bottom, int arrow = 0) {
    // Captures by value, because the callback runs long after the arguments of button are gone.
    return [=](Canvas& c) {
        Shape body = roundRect(3, 3, w - 6, h - 6, 14);
        c.paint(body, vertical(3, h - 3, top, bottom));
        c.paint(body, solid(kEdge), -2.5, 0);
        // The list button's arrow: up while the list is closed, down while open.
        if (arrow != 0) {
            // y grows downwards, so a positive s puts the tip above the base and a negative one
            // flips it. The flip also reverses the winding, which triangle accepts.
            double cx = w - 34, cy = h / 2.0, s = 10 * arrow;
            c.paint(triangle(cx - 12, cy + s / 2, cx + 12, cy + s / 2, cx, cy - s / 2), solid(rgb(235, 240, 250)));
        }
    };
}

const Rgba kTop = rgb(96, 114, 146), kBottom = rgb(48, 60, 82);
const Rgba kPressedTop = rgb(52, 112, 200), kPressedBottom = rgb(30, 70, 140);
const Rgba kDisabledTop = rgb(88, 88, 92), kDisabledBottom = rgb(62, 62, 66);

std::vector<Art> artwork() {
    std::vector<Art> art;
    art.push_back({"vox_background", 564, 420, [](Canvas& c) {
                       Shape body = roundRect(2, 2, 560, 416, 24);
                       c.paint(body, vertical(2, 418, rgb(36, 42, 54, 0.92), rgb(20, 24, 32, 0.92)));
                       // The edge is opaque and goes over the translucent body, so it must be
                       // painted second.
                       c.paint(body, solid(kEdge), -3, 0);
                   }});
    art.push_back({"vox_button_wide", 540, 83, button(540, 83, kTop, kBottom)});
    art.push_back({"vox_button_wide_pressed", 540, 83, button(540, 83, kPressedTop, kPressedBottom)});
    // The left and right widths, 271 and 269, add up to the wide button's 540.
    art.push_back({"vox_button_left", 271, 83, button(271, 83, kTop, kBottom)});
    art.push_back({"vox_button_left_pressed", 271, 83, button(271, 83, kPressedTop, kPressedBottom)});
    art.push_back({"vox_button_left_disabled", 271, 83, button(271, 83, kDisabledTop, kDisabledBottom)});
    art.push_back({"vox_button_right", 269, 83, button(269, 83, kTop, kBottom)});
    art.push_back({"vox_button_right_pressed", 269, 83, button(269, 83, kPressedTop, kPressedBottom)});
    art.push_back({"vox_button_list", 271, 83, button(271, 83, kTop, kBottom, 1)});
    art.push_back({"vox_button_list_pressed", 271, 83, button(271, 83, kPressedTop, kPressedBottom, 1)});
    art.push_back({"vox_button_list_open", 271, 83, button(271, 83, kTop, kBottom, -1)});
    art.push_back({"vox_button_list_open_pressed", 271, 83, button(271, 83, kPressedTop, kPressedBottom, -1)});
    art.push_back({"vox_list_background", 518, 200, [](Canvas& c) {
                       Shape body = roundRect(2, 2, 514, 196, 16);
                       c.paint(body, solid(rgb(44, 50, 64, 0.96)));
                       c.paint(body, solid(kEdge), -2.5, 0);
                   }});
    art.push_back({"vox_list_separator", 507, 2,
                   [](Canvas& c) { c.paint(roundRect(0, 0, 507, 2, 0.5), solid(rgb(120, 132, 156))); }});
    art.push_back({"vox_error", 90, 121, [](Canvas& c) {
                       c.paint(circle(45, 58, 42), vertical(16, 100, rgb(236, 86, 74), rgb(184, 40, 34)));
                       c.paint(circle(45, 58, 42), solid(rgb(255, 210, 200)), -3, 0);
                       // The stroke's cap ends at y = 70 and the dot below starts at 75.5, which
                       // keeps the two parts of the mark apart.
                       c.paint(segment(45, 32, 45, 64, 6), solid(rgb(255, 255, 255)));
                       c.paint(circle(45, 82, 6.5), solid(rgb(255, 255, 255)));
                   }});
    auto roundIcon = [](bool pause) {
        return [pause](Canvas& c) {
            c.paint(circle(26, 26.5, 24), vertical(2, 51, rgb(240, 244, 250), rgb(190, 200, 214)));
            if (pause) {
                c.paint(roundRect(16, 15, 7, 23, 2), solid(rgb(40, 50, 70)));
                c.paint(roundRect(29, 15, 7, 23, 2), solid(rgb(40, 50, 70)));
            } else {
                // The corners average to x = 25.7, close to the disc's centre at 26, so the
                // triangle looks centred although its box is not.
                c.paint(triangle(19, 14, 19, 39, 39, 26.5), solid(rgb(40, 50, 70)));
            }
        };
    };
    art.push_back({"vox_pause", 52, 53, roundIcon(true)});
    art.push_back({"vox_resume", 52, 53, roundIcon(false)});
    art.push_back({"vox_pen", 53, 76, [](Canvas& c) {
                       c.paint(segment(42, 8, 16, 56, 7), vertical(0, 60, rgb(140, 190, 255), rgb(70, 120, 220)));
                       c.paint(triangle(9, 52, 21, 59, 6, 72), solid(rgb(230, 200, 150)));
                       // Covers the end of the triangle painted just before it; both share the
                       // corner (6, 72).
                       c.paint(triangle(7, 66, 10, 68, 6, 72), solid(rgb(112, 169, 250)));
                   }});
    art.push_back({"vox_microphone", 51, 77, [](Canvas& c) {
                       Paint metal = vertical(4, 50, rgb(236, 240, 246), rgb(168, 178, 194));
                       c.paint(segment(25.5, 16, 25.5, 36, 12), metal);
                       // The holder: the lower half of a ring around the head.
                       Shape ring = [](double x, double y) {
                           double d = std::fabs(std::hypot(x - 25.5, y - 34) - 19) - 2.5;
                           return y < 34 ? std::max(d, 34 - y) : d;
                       };
                       c.paint(ring, solid(rgb(210, 218, 230)));
                       // The cap starts at y = 50.5, inside the ring's lowest part, and ends at
                       // 68.5, inside the foot, so the pieces join without gaps.
                       c.paint(segment(25.5, 53, 25.5, 66, 2.5), solid(rgb(210, 218, 230)));
                       c.paint(segment(13, 69, 38, 69, 3), solid(rgb(210, 218, 230)));
                   }});
    for (int level = 0; level < 6; ++level) {
        art.push_back({"vox_level_" + std::to_string(level), 94, 76, [level](Canvas& c) {
                           // All bars stand on y = 72 and grow from 14 to 66 high. Level 0 lights
                           // none, level 2 the first two and level 5 all five; the last two use
                           // the warning-like yellow.
                           for (int i = 0; i < 5; ++i) {
                               double h = 14 + i * 13, x = 6 + i * 18;
                               bool lit = i < level;
                               Rgba on = i < 3 ? rgb(92, 214, 120) : rgb(250, 206, 72);
                               c.paint(roundRect(x, 72 - h, 12, h, 3), solid(lit ? on : rgb(86, 94, 110, 0.8)));
                           }
                       }});
    }
    return art;
}

// ---- the tips animation: a GIF of eight frames of a sound wave ---------------

void putLE16(std::string& s, int v) {
    s += (char)(v & 0xff);
    s += (char)((v >> 8) & 0xff);
}

// LZW with 3-bit codes over a 4-colour table: a clear code before every two
// colours keeps the code width, which is all a picture this small needs.
std::string lzw(const std::vector<uint8_t>& indices) {
    std::vector<int> codes;
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i % 2 == 0) codes.push_back(4);
        codes.push_back(indices[i]);
    }
    codes.push_back(5);
    std::string packed;
    uint32_t acc = 0;
    int bits = 0;
    for (int code : codes) {
        // Codes fill each byte from the low bits up: 4, 2, 3 give 4 + 16 + 192 = 0xD4, with one
        // bit carried over. Fewer than 8 bits remain after the loop, so acc cannot overflow.
        acc |= (uint32_t)code << bits;
        bits += 3;
        while (bits >= 8) {
            packed += (char)(acc & 0xff);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) packed += (char)acc;
    std::string blocks;
    // GIF image data comes in blocks led by a length byte, at most 255, and ends with a zero
    // length. A 140 x 66 frame packs to 5198 bytes: twenty full blocks and one of 98.
    for (size_t at = 0; at < packed.size(); at += 255) {
        size_t n = std::min<size_t>(255, packed.size() - at);
        blocks += (char)n;
        blocks += packed.substr(at, n);
    }
    return blocks + std::string(1, '\0');
}

std::string tipsAnimation() {
    const int w = 140, h = 66, frames = 8;
    std::string gif = "GIF89a";
    putLE16(gif, w);
    putLE16(gif, h);
    gif += (char)0x81;  // a global table of 4 colours
    gif += std::string(2, '\0');
    const uint8_t table[12] = {28, 32, 40, 70, 96, 140, 112, 169, 250, 220, 236, 255};
    gif.append((const char*)table, sizeof table);
    for (int f = 0; f < frames; ++f) {
        // The explicit length 4 is needed because the literal contains a zero byte, where a plain
        // conversion would stop.
        gif += std::string("\x21\xF9\x04\x00", 4);
        // The delay is in hundredths of a second, so eight frames last 0.96 seconds.
        putLE16(gif, 12);
        gif += std::string(2, '\0');
        gif += ',';
        putLE16(gif, 0);
        putLE16(gif, 0);
        putLE16(gif, w);
        putLE16(gif, h);
        gif += '\0';
        std::vector<uint8_t> px((size_t)w * h, 0);
        // Eleven bars whose heights follow a wave moving one eighth of a turn a frame.
        for (int b = 0; b < 11; ++b) {
            double phase = (b / 11.0 + f / (double)frames) * 2 * M_PI;
            // Heights run from 10 to 54, so the tallest bar covers rows 6 to 59 and the writes
            // below stay inside the 66 rows. The last bar ends before column 134 of 140.
            int bh = (int)std::lround(10 + 22 * (1 + std::sin(phase)));
            int x0 = 6 + b * 12;
            // The lighter colour 3 moves one bar per frame: bars 0, 5 and 10 in frame 0, bars 1
            // and 6 in frame 1.
            for (int y = (h - bh) / 2; y < (h + bh) / 2; ++y)
                for (int x = x0; x < x0 + 8; ++x) px[(size_t)y * w + x] = b % 5 == f % 5 ? 3 : 2;
        }
        // Draws the centre line only where the index is still 0, so it shows between the bars and
        // not across them.
        for (int x = 2; x < w - 2; ++x)
            px[(size_t)(h / 2) * w + x] = px[(size_t)(h / 2) * w + x] ? px[(size_t)(h / 2) * w + x] : 1;
        gif += (char)2;  // minimum code size
        gif += lzw(px);
    }
    return gif + ";";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    for (const Art& a : artwork()) {
        // Each density is drawn anew from the shapes, not scaled down from the larger picture.
        for (int scale : {2, 1}) {
            Canvas canvas(a.w2, a.h2, scale);
            a.draw(canvas);
            const std::string path = out + "/" + a.name + (scale == 2 ? "@2x" : "") + ".png";
            if (!canvas.writePNG(path)) {
                std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
                return 1;
            }
        }
    }
    const std::string gifPath = out + "/2011-08-17-10-53-49.gif";
    FILE* f = std::fopen(gifPath.c_str(), "wb");
    const std::string gif = tipsAnimation();
    // The order matters: the null test guards fwrite, and the result of fclose counts because
    // buffered bytes may fail to reach the disk only then. Files written before a failure stay in
    // the folder.
    if (f == nullptr || std::fwrite(gif.data(), 1, gif.size(), f) != gif.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], gifPath.c_str());
        return 1;
    }
    return 0;
}
