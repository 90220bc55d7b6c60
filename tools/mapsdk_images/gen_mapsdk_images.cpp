// gen_mapsdk_images: draws the map SDK's bundle images (pins, callout bubble
// halves, the user-location marker, the map's logo) at 1x and 2x into a
// folder, as PNG files named as the SDK looks them up ("pin_red.png",
// "pin_red@2x.png", ...). The artwork is ours: every image is a few shapes
// described in points below, sampled 4 x 4 times per pixel, so both
// densities show the same picture.
//
//   gen_mapsdk_images OUTPUT_FOLDER
//
// The images are committed in resources/mapsdk.bundle/images; a test runs the
// generator again and compares, so they never drift from this file.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tools/png_writer/png_writer.h"

namespace {

struct Rgba {
    double r, g, b, a;
};

// A signed distance in points: negative inside the shape.
using Shape = std::function<double(double x, double y)>;

class Canvas {
public:
    Canvas(int widthPoints, int heightPoints, int scale)
        : scale_(scale), w_(widthPoints * scale), h_(heightPoints * scale), px_(w_ * h_, Rgba{0, 0, 0, 0}) {}

    // Paints `color` where the shape's distance lies in [inner, outer), with
    // the coverage of the 16 samples of each pixel.
    void paint(const Shape& shape, Rgba color, double inner = -1e9, double outer = 0) {
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                int hits = 0;
                for (int sy = 0; sy < 4; ++sy) {
                    for (int sx = 0; sx < 4; ++sx) {
                        const double px = (x + (sx + 0.5) / 4) / scale_;
                        const double py = (y + (sy + 0.5) / 4) / scale_;
                        const double d = shape(px, py);
                        if (d >= inner && d < outer) ++hits;
                    }
                }
                if (hits > 0) blend(px_[y * w_ + x], color, hits / 16.0);
            }
        }
    }

    bool write(const std::string& path) const {
        // Straight (not premultiplied) colour, as PNG keeps it.
        auto fill = [this](int y, std::uint8_t* row) {
            for (int x = 0; x < w_; ++x) {
                const Rgba& p = px_[y * w_ + x];
                const double a = p.a;
                row[x * 4] = channel(a > 0 ? p.r / a : 0);
                row[x * 4 + 1] = channel(a > 0 ? p.g / a : 0);
                row[x * 4 + 2] = channel(a > 0 ? p.b / a : 0);
                row[x * 4 + 3] = channel(a);
            }
        };
        return pngwriter::writeFile(path, pngwriter::encode(w_, h_, pngwriter::Channels::Rgba, fill));
    }

private:
    static std::uint8_t channel(double v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }

    // Source-over in premultiplied form.
    static void blend(Rgba& dst, Rgba src, double coverage) {
        const double a = src.a * coverage;
        dst.r = src.r * a + dst.r * (1 - a);
        dst.g = src.g * a + dst.g * (1 - a);
        dst.b = src.b * a + dst.b * (1 - a);
        dst.a = a + dst.a * (1 - a);
    }

    int scale_, w_, h_;
    std::vector<Rgba> px_;
};

Rgba rgb(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

Shape circle(double cx, double cy, double r) {
    return [=](double x, double y) { return std::hypot(x - cx, y - cy) - r; };
}

Shape roundedRect(double left, double top, double right, double bottom, double radius) {
    return [=](double x, double y) {
        const double cx = (left + right) / 2, cy = (top + bottom) / 2;
        const double hx = (right - left) / 2 - radius, hy = (bottom - top) / 2 - radius;
        const double qx = std::abs(x - cx) - hx, qy = std::abs(y - cy) - hy;
        return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
    };
}

// The distance to the segment a-b, less half the width: a stroked line.
Shape segment(double ax, double ay, double bx, double by, double width) {
    return [=](double x, double y) {
        const double dx = bx - ax, dy = by - ay;
        const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        return std::hypot(x - (ax + t * dx), y - (ay + t * dy)) - width / 2;
    };
}

// A triangle pointing down: apex (cx, apexY), base from cx - half to cx + half at baseY.
Shape downTriangle(double cx, double baseY, double half, double apexY) {
    return [=](double x, double y) {
        const double h = apexY - baseY;
        const double len = std::hypot(half, h);
        // Distances to the two slanted sides and the base (an upper bound of the true distance).
        const double left = ((x - (cx - half)) * -h + (y - baseY) * half) / len;
        const double right = ((x - (cx + half)) * h + (y - baseY) * half) / len;
        return std::max({left, right, baseY - y});
    };
}

Shape unite(Shape a, Shape b) {
    return [=](double x, double y) { return std::min(a(x, y), b(x, y)); };
}

struct Output {
    std::string folder;
    int failures = 0;

    template <class Draw>
    void image(const std::string& name, int w, int h, Draw draw) {
        for (int scale : {1, 2}) {
            Canvas c(w, h, scale);
            draw(c);
            const std::string path = folder + "/" + name + (scale == 2 ? "@2x" : "") + ".png";
            if (!c.write(path)) {
                std::fprintf(stderr, "gen_mapsdk_images: cannot write %s\n", path.c_str());
                ++failures;
            }
        }
    }
};

// A pin 24 x 36 points: a round head with a light spot on a thin needle whose
// tip is the bottom centre (the annotation's point).
void pin(Output& out, const std::string& name, Rgba head, Rgba rim) {
    out.image(name, 24, 36, [&](Canvas& c) {
        c.paint(segment(12.5, 30, 12.5, 35.5, 3), rgb(0, 0, 0, 0.18));  // a soft shadow at the foot
        c.paint(segment(12, 17, 12, 35.2, 2), rgb(90, 90, 90));
        c.paint(circle(12, 11, 9), rim);
        c.paint(circle(12, 11, 7.6), head);
        c.paint(circle(9.2, 8.2, 2.6), rgb(255, 255, 255, 0.75));
    });
}

// The callout bubble's halves, 20 x 41 points each: a rounded white body 33
// points high, and below the join a tip 8 points deep whose apex is the
// bubble's bottom centre. The column the bubble stretches (x = 10 on the left
// half, x = 9 on the right) is plain body.
constexpr double kBodyBottom = 33;
constexpr double kTipBottom = 40.5;

Shape bubbleHalf(bool left) {
    const double join = left ? 20 : 0;
    // The body runs on past the join, so the join has no border.
    const Shape body = left ? roundedRect(0.5, 0.5, 40, kBodyBottom, 7) : roundedRect(-20, 0.5, 19.5, kBodyBottom, 7);
    return unite(body, downTriangle(join, kBodyBottom - 4, 11, kTipBottom + 6));
}

void bubble(Output& out, const std::string& name, bool left, Rgba fill) {
    out.image(name, 20, 41, [&](Canvas& c) {
        const Shape s = bubbleHalf(left);
        // The tip is cut flat where its apex would pass the image's bottom:
        // the cut is an edge of the shape (outlined, its shadow below it),
        // and only under the tip; everywhere else the bottom rows stay clear.
        const Shape clipped = [s](double x, double y) { return std::max(s(x, y), y - kTipBottom); };
        c.paint(clipped, rgb(0, 0, 0, 0.25), 0, 1.2);  // shadow line outside
        c.paint(clipped, rgb(128, 128, 128), -1.1, 0);
        c.paint(clipped, fill, -1e9, -1.1);
    });
}

// End pieces of the action bubble (32 x 41): a rounded end with a small glyph.
void actionEnd(Output& out, const std::string& name, bool left, bool highlighted) {
    out.image(name, 32, 41, [&](Canvas& c) {
        const Shape body =
            left ? roundedRect(0.5, 0.5, 60, kBodyBottom, 7) : roundedRect(-28, 0.5, 31.5, kBodyBottom, 7);
        c.paint(body, rgb(128, 128, 128), -1.1, 0);
        c.paint(body, highlighted ? rgb(205, 225, 250) : rgb(66, 133, 220), -1e9, -1.1);
        const double cx = 16, cy = 16.5;
        if (left) {
            // A magnifier: what is near.
            c.paint(circle(cx - 1.5, cy - 1.5, 5), rgb(255, 255, 255), -1.6, 0);
            c.paint(segment(cx + 2, cy + 2, cx + 6, cy + 6, 2.2), rgb(255, 255, 255));
        } else {
            // An arrow: the way there.
            c.paint(segment(cx - 6, cy, cx + 5, cy, 2.2), rgb(255, 255, 255));
            c.paint(segment(cx + 1, cy - 4.5, cx + 5.5, cy, 2.2), rgb(255, 255, 255));
            c.paint(segment(cx + 1, cy + 4.5, cx + 5.5, cy, 2.2), rgb(255, 255, 255));
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    Output out{argv[1]};

    pin(out, "pin_red", rgb(222, 52, 44), rgb(150, 24, 20));
    pin(out, "pin_green", rgb(52, 176, 72), rgb(26, 110, 40));
    pin(out, "pin_purple", rgb(150, 80, 200), rgb(92, 40, 132));

    const Rgba white = rgb(255, 255, 255, 0.97);
    const Rgba pressed = rgb(205, 225, 250);
    for (const char* kind : {"icon_bubble_middle", "icon_action_bubble_middle"}) {
        bubble(out, std::string(kind) + "_left", true, white);
        bubble(out, std::string(kind) + "_left_highlighted", true, pressed);
        bubble(out, std::string(kind) + "_right", false, white);
        bubble(out, std::string(kind) + "_right_highlighted", false, pressed);
    }
    actionEnd(out, "icon_action_bubble_left_nearby", true, false);
    actionEnd(out, "icon_action_bubble_left_nearby_highlighted", true, true);
    actionEnd(out, "icon_action_bubble_right_route", false, false);
    actionEnd(out, "icon_action_bubble_right_route_highlighted", false, true);

    // Where the user is: a blue dot in a white ring, 20 x 20 points.
    out.image("icon_center_point", 20, 20, [](Canvas& c) {
        c.paint(circle(10, 10.6, 9), rgb(0, 0, 0, 0.2));
        c.paint(circle(10, 10, 8.5), rgb(255, 255, 255));
        c.paint(circle(10, 10, 6), rgb(40, 120, 230));
        c.paint(circle(8.3, 8.3, 1.8), rgb(255, 255, 255, 0.6));
    });

    // The map's mark in its corner, 48 x 16 points: a tag with a fold of map.
    out.image("map_logo", 48, 16, [](Canvas& c) {
        c.paint(roundedRect(0.5, 0.5, 47.5, 15.5, 4), rgb(255, 255, 255, 0.8));
        c.paint(roundedRect(0.5, 0.5, 47.5, 15.5, 4), rgb(110, 110, 110), -1, 0);
        c.paint(segment(6, 11, 12, 5, 2.4), rgb(66, 133, 220));
        c.paint(segment(12, 5, 18, 11, 2.4), rgb(52, 176, 72));
        c.paint(segment(18, 11, 24, 5, 2.4), rgb(222, 52, 44));
        c.paint(circle(36, 7, 4), rgb(222, 52, 44));
        c.paint(segment(36, 9, 36, 13.5, 1.6), rgb(90, 90, 90));
    });
    return out.failures == 0 ? 0 : 1;
}
