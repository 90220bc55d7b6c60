#include "platform/ui/bitmap_context.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace platform {
namespace {

std::shared_ptr<Image> strip(std::vector<std::array<uint8_t, 4>> colours, ImageOrientation o = ImageOrientation::Up) {
    std::vector<uint8_t> px;
    for (auto& c : colours) px.insert(px.end(), c.begin(), c.end());
    return Image::fromPixels(static_cast<int>(colours.size()), 1, std::move(px), 1, o);
}

std::array<uint8_t, 4> at(const BitmapContext& c, int x, int y) {
    const uint8_t* p = &c.pixels()[static_cast<size_t>((y * c.pixelWidth() + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
}

constexpr std::array<uint8_t, 4> R{255, 0, 0, 255}, G{0, 255, 0, 255}, B{0, 0, 255, 255}, W{255, 255, 255, 255};

TEST(BitmapContext, DrawingCropsScalesAndKeepsTheMiddle) {
    // What a centred crop does: a wide picture drawn wider than the context.
    BitmapContext c({2, 1});
    c.drawImage(*strip({R, G, B, W}), {-1, 0, 4, 1});
    EXPECT_EQ(at(c, 0, 0), G);
    EXPECT_EQ(at(c, 1, 0), B);

    BitmapContext big({4, 1}, 2);  // scale 2: 8 x 2 pixels
    EXPECT_EQ(big.pixelWidth(), 8);
    big.drawImage(*strip({R, B}), {0, 0, 4, 1});
    EXPECT_EQ(at(big, 0, 0), R);
    EXPECT_EQ(at(big, 7, 1), B);
    auto img = big.makeImage();
    EXPECT_EQ(img->size(), (Size{4, 1}));
}

TEST(BitmapContext, OrientationIsAppliedWhenDrawingTheImage) {
    // Stored red-then-blue, to be turned a quarter clockwise: shown red on top.
    auto sideways = strip({R, B}, ImageOrientation::Right);
    EXPECT_EQ(sideways->size(), (Size{1, 2}));
    BitmapContext c(sideways->size());
    c.drawImage(*sideways, {{0, 0}, sideways->size()});
    EXPECT_EQ(at(c, 0, 0), R);
    EXPECT_EQ(at(c, 0, 1), B);

    // The stored bitmap, turned by a transform instead (translate, then rotate).
    BitmapContext t({1, 2});
    t.translate(1, 0);
    t.rotate(M_PI / 2);
    t.drawBitmap(*sideways, {0, 0, 2, 1});
    EXPECT_EQ(at(t, 0, 0), R);
    EXPECT_EQ(at(t, 0, 1), B);
}

TEST(BitmapContext, EveryOrientationIsDrawnUpright) {
    // A 2 x 3 bitmap with distinct corners (red, green / blue, white) and a grey middle row.
    constexpr std::array<uint8_t, 4> Grey{128, 128, 128, 255};
    std::vector<uint8_t> px;
    for (auto& c : {R, G, Grey, Grey, B, W}) px.insert(px.end(), c.begin(), c.end());
    // The corners of the drawn picture: top-left, top-right, bottom-left, bottom-right.
    struct Case {
        ImageOrientation o;
        int w, h;
        std::array<uint8_t, 4> tl, tr, bl, br;
    } cases[] = {
        {ImageOrientation::Up, 2, 3, R, G, B, W},           {ImageOrientation::Down, 2, 3, W, B, G, R},
        {ImageOrientation::Left, 3, 2, G, W, R, B},         {ImageOrientation::Right, 3, 2, B, R, W, G},
        {ImageOrientation::UpMirrored, 2, 3, G, R, W, B},   {ImageOrientation::DownMirrored, 2, 3, B, W, R, G},
        {ImageOrientation::LeftMirrored, 3, 2, R, B, G, W}, {ImageOrientation::RightMirrored, 3, 2, W, G, B, R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.o));
        auto img = Image::fromPixels(2, 3, px, 1, c.o);
        ASSERT_EQ(img->size(), (Size{double(c.w), double(c.h)}));
        BitmapContext ctx(img->size());
        ctx.drawImage(*img, {{0, 0}, img->size()});
        EXPECT_EQ(at(ctx, 0, 0), c.tl);
        EXPECT_EQ(at(ctx, c.w - 1, 0), c.tr);
        EXPECT_EQ(at(ctx, 0, c.h - 1), c.bl);
        EXPECT_EQ(at(ctx, c.w - 1, c.h - 1), c.br);
    }
}

TEST(BitmapContext, ScaledOntoABlankContextMatchesTheGeneralPath) {
    // A picture drawn onto a context with nothing on it takes its own path;
    // a context that has had a transparent fill takes the general one. Both
    // must give the same pixels within one level, for every orientation,
    // down- and upscaled, cropped, off whole pixels, at scale 2, and with
    // transparent source pixels (whose colour a transparent result drops),
    // from pictures one and two pixels wide as well as wider ones.
    const struct {
        Size context;
        double scale;
        Rect rect;
    } drawings[] = {
        {{5, 4}, 1, {0, 0, 5, 4}},          {{40, 30}, 1, {-3.5, 2.25, 37, 31}}, {{6, 6}, 1, {-1.2, -0.7, 8.3, 6}},
        {{7, 5}, 2, {0.5, 0.25, 6.1, 4.3}}, {{3, 3}, 1, {1, 1, 1, 1}},
    };
    const std::array<int, 2> pictures[] = {{13, 9}, {1, 5}, {2, 3}, {37, 2}};
    for (const auto& [sw, sh] : pictures) {
        std::vector<uint8_t> px(static_cast<size_t>(sw * sh * 4));
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 % 251);
        for (size_t i = 3; i < px.size(); i += 28) px[i] = 0;
        for (int o = 0; o < 8; ++o) {
            auto img = Image::fromPixels(sw, sh, px, 1, static_cast<ImageOrientation>(o));
            for (const auto& d : drawings) {
                SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " " + std::to_string(o) + " " +
                             toString(d.rect));
                BitmapContext blank(d.context, d.scale), general(d.context, d.scale);
                general.fillRect({{0, 0}, d.context}, Color::black().withAlpha(0));
                blank.drawImage(*img, d.rect);
                general.drawImage(*img, d.rect);
                ASSERT_EQ(blank.pixels().size(), general.pixels().size());
                int worst = 0;
                for (size_t i = 0; i < blank.pixels().size(); ++i)
                    worst = std::max(worst, std::abs(blank.pixels()[i] - general.pixels()[i]));
                EXPECT_LE(worst, 1);
            }
        }
    }
}

TEST(BitmapContext, ImageContextStackAndBlending) {
    EXPECT_EQ(currentImageContext(), nullptr);
    EXPECT_EQ(imageFromCurrentImageContext(), nullptr);
    beginImageContext({2, 2});
    currentImageContext()->fillRect({0, 0, 2, 2}, Color::white());
    currentImageContext()->fillRect({0, 0, 1, 2}, Color::black().withAlpha(0.5));
    auto img = imageFromCurrentImageContext();
    endImageContext();
    EXPECT_EQ(currentImageContext(), nullptr);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixels()[0], 128);  // half black over white
    EXPECT_EQ(img->pixels()[3], 255);
    EXPECT_EQ(img->pixels()[4], 255);
}

}  // namespace
}  // namespace platform
