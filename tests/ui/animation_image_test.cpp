/*
 * Tests animations on a clock the test moves by hand, then the encoding, decoding, orientation and
 * lookup by name of images. The animation tests start animations in the fixture's window, advance
 * its driver, and read which completions ran and what the shared log recorded. The image tests
 * build small pixel buffers with a generator instead of reading picture files from the source
 * tree. The bundle test changes the environment, so it resets the cached bundle and named images
 * before its lookups and again afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/foundation/bundle.h"
#include "platform/ui/animation.h"
#include "platform/ui/image.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using AnimationTest = UITest;

TEST_F(AnimationTest, EndValuesAtOnceCompletionOnTheClock) {
    auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
    window_->addSubview(v);
    std::vector<std::string> done;
    Animation::animate(
        0.3, [&] { v->setAlpha(0); }, [&](bool finished) { done.push_back(finished ? "block" : "?"); });
    EXPECT_EQ(v->alpha(), 0) << "the end value applies at once";

    struct Owner {};
    auto owner = std::make_shared<Owner>();
    Animation::beginAnimations("move");
    Animation::setAnimationDuration(0.5);
    Animation::setAnimationDelegate(owner);
    Animation::setAnimationDidStopSelector([&](const std::string& id, bool, void*) { done.push_back(id); });
    v->setFrame({0, 100, 10, 10});
    Animation::commitAnimations();
    EXPECT_EQ(v->frame().origin.y, 100);

    // The clock stands at 0.29, then 0.31, then 0.51 seconds, so the 0.3-second block ends in the
    // second step and the 0.5-second "move" only in the third.
    driver_.advance(0.29);
    EXPECT_TRUE(done.empty());
    driver_.advance(0.02);
    EXPECT_EQ(done, (std::vector<std::string>{"block"}));
    driver_.advance(0.2);
    EXPECT_EQ(done, (std::vector<std::string>{"block", "move"}));

    // A delegate that went away is not called.
    Animation::beginAnimations("gone");
    Animation::setAnimationDelegate(owner);
    Animation::setAnimationDidStopSelector([&](const std::string& id, bool, void*) { done.push_back(id); });
    Animation::commitAnimations();
    // Released after the commit but before the clock moves: the count below stays at 2 only if the
    // animation does not keep its delegate alive.
    owner.reset();
    driver_.advance(1);
    EXPECT_EQ(done.size(), 2u);

    // Records stand in the order the animations began: the block, "move", "gone". The last is
    // logged although its callback never ran.
    ASSERT_EQ(Animation::log().size(), 3u);
    EXPECT_EQ(Animation::log()[1].name, "move");
    EXPECT_DOUBLE_EQ(Animation::log()[1].duration, 0.5);
    EXPECT_TRUE(Animation::log()[0].finished);
    EXPECT_EQ(Animation::pendingCount(), 0u);
}

// A program left open animates without end: the log keeps the latest
// animations only, and each still finds its own record when it ends.
TEST_F(AnimationTest, TheLogKeepsTheLatestAnimationsAndEachEndMarksItsOwn) {
    Animation::clearLog();
    for (int i = 0; i < 5000; ++i) {
        Animation::beginAnimations("a" + std::to_string(i));
        // Even numbers last 0.1 seconds and odd ones 0.5, so advancing 0.2 ends every other
        // animation. An end that marked the wrong record would leave a finished flag that
        // disagrees with that record's duration.
        Animation::setAnimationDuration(i % 2 ? 0.5 : 0.1);
        Animation::commitAnimations();
    }
    const auto& log = Animation::log();
    EXPECT_LE(log.size(), 1024u);
    ASSERT_GE(log.size(), 512u);
    EXPECT_EQ(log.back().name, "a4999");
    driver_.advance(0.2);
    for (const AnimationRecord& r : Animation::log())
        EXPECT_EQ(r.finished, r.duration < 0.2) << r.name << " marked by another animation's end";
    driver_.advance(0.5);
    // Most of the 5000 records have left the log by now, yet their animations must still end and
    // stop being pending.
    EXPECT_EQ(Animation::pendingCount(), 0u);
    for (const AnimationRecord& r : Animation::log()) EXPECT_TRUE(r.finished) << r.name;
}

// Red grows with x and green with y, while alpha alternates between 100 and 255 from column to
// column. The max(1, ...) keeps a side of one pixel from dividing by zero.
std::shared_ptr<Image> gradient(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[static_cast<size_t>((y * w + x) * 4)];
            p[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
            p[2] = 128;
            p[3] = static_cast<uint8_t>(x % 2 ? 255 : 100);
        }
    return Image::fromPixels(w, h, std::move(px));
}

TEST(Images, PngRoundTripIsExactAndJpegIsClose) {
    auto img = gradient(17, 9);
    ASSERT_TRUE(img);
    auto png = imagePNGRepresentation(*img);
    ASSERT_TRUE(png);
    auto back = Image::fromData(*png);
    ASSERT_TRUE(back);
    // Column 16 holds red 255 with alpha 100, so equality also shows that the colour is not
    // multiplied by alpha on the way.
    EXPECT_EQ(back->pixels(), img->pixels());
    EXPECT_EQ(back->size(), (Size{17, 9}));

    auto jpeg = imageJPEGRepresentation(*img, 0.95);
    ASSERT_TRUE(jpeg);
    // The second argument is the scale: 17 x 9 pixels at 2 make 8.5 x 4.5 points, and the pixel
    // width stays 17.
    auto j = Image::fromData(*jpeg, 2);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->pixelWidth(), 17);
    EXPECT_EQ(j->size(), (Size{8.5, 4.5}));
    EXPECT_EQ(j->pixels()[3], 255) << "JPEG has no alpha";
    // Red of the last column in row 5, which the gradient set to 255; the 12 levels allow for
    // JPEG's loss.
    EXPECT_NEAR(j->pixels()[(5 * 17 + 16) * 4], 255, 12);

    auto sideways = Image::withOrientation(img, ImageOrientation::Right);
    EXPECT_EQ(sideways->size(), (Size{9, 17}));
}

TEST(Images, BadBytesGiveNothing) {
    auto png = *imagePNGRepresentation(*gradient(8, 8));
    auto jpeg = *imageJPEGRepresentation(*gradient(8, 8), 0.5);
    // Truncated pictures must be refused whole, not returned with rows missing.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0x89, 'P', 'N', 'G'},
        std::vector<uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() / 2)),
        std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20),
        {'h', 'e', 'l', 'l', 'o'},
    };
    for (auto& b : bad) EXPECT_EQ(Image::fromData(b), nullptr);
    EXPECT_EQ(Image::fromFile("/nonexistent/x.png"), nullptr);
    // A 2 x 2 picture needs 2 * 2 * 4 = 16 bytes, so three are refused.
    EXPECT_EQ(Image::fromPixels(2, 2, std::vector<uint8_t>(3)), nullptr);
}

TEST(Images, NamedImagesComeFromTheBundle) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char dir[] = "/tmp/ui_bundle_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string folder = dir;
    { std::ofstream(folder + "/Localizable.strings") << "\"a\" = \"b\";\n"; }
    auto png = *imagePNGRepresentation(*gradient(4, 2));
    {
        // The block closes the stream, so the bytes are written out before the image is looked up.
        std::ofstream out(folder + "/btn_1.png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<long>(png.size()));
    }
    setenv("CORVANE_BUNDLE", folder.c_str(), 1);
    Bundle::resetMain();
    Image::clearNamedCache();
    auto img = Image::named("btn_1.png");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->name(), "btn_1.png");
    auto withoutExtension = Image::named("btn_1");  // ".png" is tried
    ASSERT_TRUE(withoutExtension);
    EXPECT_EQ(withoutExtension->pixelWidth(), 4);
    EXPECT_EQ(Image::named("missing.png"), nullptr);
    // A name that climbs out of the bundle's folder finds nothing.
    EXPECT_EQ(Image::named("../etc/passwd"), nullptr);
    unsetenv("CORVANE_BUNDLE");
    Bundle::resetMain();
    Image::clearNamedCache();
    // rmdir removes only an empty folder, so both files go first.
    std::remove((folder + "/btn_1.png").c_str());
    std::remove((folder + "/Localizable.strings").c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace platform
