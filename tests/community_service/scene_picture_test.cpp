// The service's generated pictures: the same name gives the same picture,
// different names give pictures a person tells apart, and a shop's name is
// drawn in where it fits.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/image.h"
#include "tools/community_service/images.h"

namespace community {
namespace {

// Pictures are made as PNG bytes, decoded into pixels and judged by numbers: how many colours one
// holds, and how far two lie apart over a range of rows. Where two calls must give the very same
// picture, the PNG bytes are compared instead. The calls share no state here, so what sets two
// pictures apart is looked for in the arguments alone.
std::shared_ptr<platform::Image> decode(const std::string& png) {
    return platform::Image::fromData(std::vector<std::uint8_t>(png.begin(), png.end()));
}

// Mean difference of the colour values of two pictures of one size (0 to 255).
double difference(const platform::Image& a, const platform::Image& b, int fromRow = 0, int toRow = -1) {
    // The rows run from fromRow up to, but not including, toRow; a negative toRow means down to
    // the last row.
    if (toRow < 0) toRow = a.pixelHeight();
    double sum = 0;
    int n = 0;
    for (int y = fromRow; y < toRow; ++y)
        for (int x = 0; x < a.pixelWidth(); ++x)
            for (int k = 0; k < 3; ++k, ++n) {
                // Pixels lie row by row with four values each, and k stops before the fourth. In a
                // picture 120 wide, the pixel at x 5, y 2 starts at (2 * 120 + 5) * 4 = 980. The
                // same index reads b, so both must have one size.
                const std::size_t i = (static_cast<std::size_t>(y) * a.pixelWidth() + x) * 4 + k;
                sum += std::abs(a.pixels()[i] - b.pixels()[i]);
            }
    // An empty range of rows gives 0 instead of a division by zero.
    return n == 0 ? 0 : sum / n;
}

TEST(ScenePicture, SameNameSamePictureAndOtherNamesTellApart) {
    // One size and one base colour serve them all, so the four photos differ by nothing but their
    // names.
    const struct {
        const char* name;
        PictureKind kind;
    } pictures[] = {
        {"photo_wide.png", PictureKind::Photo},  {"photo_tall.png", PictureKind::Photo},
        {"photo_square.png", PictureKind::Photo}, {"photo_4.png", PictureKind::Photo},
        {"shop_101.png", PictureKind::Logo},      {"avatar_default.png", PictureKind::Avatar},
    };
    std::vector<std::shared_ptr<platform::Image>> images;
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(pictureKindOf(p.name), p.kind);
        const std::string png = makeScenePng(120, 90, 0x8e44ad, p.kind, p.name);
        EXPECT_EQ(png, makeScenePng(120, 90, 0x8e44ad, p.kind, p.name)) << "seeded by its name";
        auto image = decode(png);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->pixelWidth(), 120);
        ASSERT_EQ(image->pixelHeight(), 90);
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i + 3 < image->pixels().size(); i += 4)
            colours.insert(image->pixels()[i] << 16 | image->pixels()[i + 1] << 8 | image->pixels()[i + 2]);
        EXPECT_GT(colours.size(), 40u) << "a scene, not a flat square";
        // A failed ASSERT leaves the test, so images[i] belongs to pictures[i] when the 15 pairs
        // are compared below.
        images.push_back(std::move(image));
    }
    for (std::size_t i = 0; i < images.size(); ++i)
        for (std::size_t j = i + 1; j < images.size(); ++j)
            EXPECT_GT(difference(*images[i], *images[j]), 8) << pictures[i].name << " and " << pictures[j].name;
}

TEST(ScenePicture, TheCaptionIsDrawnAcrossTheLowerPartWhereItFits) {
    const auto plain = decode(makeScenePng(56, 56, 0xd9534f, PictureKind::Logo, "shop_101.png"));
    const auto named = decode(makeScenePng(56, 56, 0xd9534f, PictureKind::Logo, "shop_101.png", "楼外楼"));
    ASSERT_TRUE(plain && named);
    // Rows 0 to 29 must match exactly. Rows 30 to 39 are not looked at, so the band's upper edge
    // may fall there.
    EXPECT_EQ(difference(*plain, *named, 0, 30), 0) << "the upper part is the scene alone";
    EXPECT_GT(difference(*plain, *named, 40, 56), 10) << "the name on its band";
    // Too long to be read at this size: left out.
    const std::string tiny = makeScenePng(20, 20, 0xd9534f, PictureKind::Logo, "shop_101.png");
    EXPECT_EQ(makeScenePng(20, 20, 0xd9534f, PictureKind::Logo, "shop_101.png", "西溪湿地茶馆"), tiny);
}

TEST(ScenePicture, SizesOutsideTheRangeGiveNothing) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 10}, {10, -1}, {5000, 10}, {10, 4097}})
        EXPECT_TRUE(makeScenePng(w, h, 0, PictureKind::Photo, "x").empty()) << w << "x" << h;
    // The smallest size is still a picture, and a caption with no room on it does not turn the
    // result into nothing.
    const auto one = decode(makeScenePng(1, 1, 0x336699, PictureKind::Photo, "x", "楼外楼"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->pixelWidth(), 1);
}

}  // namespace
}  // namespace community
