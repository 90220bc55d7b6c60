// The font behind the text metric and the snapshot's glyphs: its advances are
// what layout measures, a missing font falls back with one warning, and
// what is not a usable font is refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/ui/font.h"
#include "platform/ui/glyph_face.h"
#include "platform/ui/label.h"
#include "platform/ui/snapshot.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scratch_folder.h"
#include "ui_fixture.h"

namespace platform {
namespace {

// CORVANE_FONT set for the test's time, the font looked up again before and after.
class FontSetting {
public:
    explicit FontSetting(const std::string& value) : env_("CORVANE_FONT", value) { GlyphFace::forgetCurrent(); }
    ~FontSetting() { GlyphFace::forgetCurrent(); }

private:
    testsupport::ScopedEnv env_;
};

TEST(GlyphFace, TheFontsAdvancesAreTheMetric) {
    const auto face = GlyphFace::current();
    ASSERT_TRUE(face) << "no font with Chinese characters: scripts/setup installs fonts-wqy-microhei";
    const Font f = Font::systemFont(17);
    // Proportional Latin letters: a metric of fixed half ems would give both 34.
    EXPECT_LT(lineWidth("iiii", f), lineWidth("WWWW", f));
    // A line is its characters' advances (a broken byte is U+FFFD).
    const struct {
        std::string text;
        std::u32string characters;
    } lines[] = {{"Hello 杭州", U"Hello 杭州"}, {"0571-87969023", U"0571-87969023"}, {"a\xff", U"a\uFFFD"}};
    for (const auto& line : lines) {
        SCOPED_TRACE(line.text);
        double sum = 0;
        for (char32_t c : line.characters) sum += face->advance(c).value_or(builtinAdvance(c, f) / 17) * 17;
        EXPECT_NEAR(lineWidth(line.text, f), sum, 1e-9);
    }
    EXPECT_DOUBLE_EQ(characterAdvance(U'中', f), *face->advance(U'中') * 17);
    // A character the font lacks measures by the built-in metric.
    ASSERT_FALSE(face->advance(0x10FFFD));
    EXPECT_DOUBLE_EQ(characterAdvance(0x10FFFD, f), builtinAdvance(0x10FFFD, f));
    // Labels size to what the font measures.
    auto label = std::make_shared<Label>(Rect{0, 0, 10, 10});
    label->setFont(Font::systemFont(20));
    label->setText("Hello 杭州");
    label->sizeToFit();
    EXPECT_DOUBLE_EQ(label->frame().size.width, lineWidth("Hello 杭州", Font::systemFont(20)));
}

// Threads that ask for the face before anyone has looked it up wait for one
// lookup (fontconfig is set up once, not by each of them at the same time) and
// all get the face it found.
TEST(GlyphFace, ThreadsAskingFirstShareOneLookup) {
    GlyphFace::forgetCurrent();
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<GlyphFace>> faces(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&faces, i] { faces[static_cast<size_t>(i)] = GlyphFace::current(); });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(faces[0]) << "no font with Chinese characters: scripts/setup installs fonts-wqy-microhei";
    for (const auto& face : faces) EXPECT_EQ(face, faces[0]);
    EXPECT_EQ(GlyphFace::current(), faces[0]);
}

TEST(GlyphFace, WhatIsNoFontWithChineseCharactersIsRefused) {
    std::string error;
    const auto face = GlyphFace::find(&error);
    ASSERT_TRUE(face) << error;
    const testsupport::ScratchFolder dir("glyph-face");
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        return dir.file(name);
    };
    // The first kilobytes of a real font: its tables cut off.
    std::string cut(4096, '\0');
    std::ifstream(face->file(), std::ios::binary).read(cut.data(), 4096);
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing file", dir.file("absent.ttf")},
        {"empty file", write("empty.ttf", "")},
        {"not a font", write("junk.ttf", std::string(4096, 'x'))},
        {"a folder", dir.path()},
        {"a cut font", write("cut.ttf", cut)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(GlyphFace::open(c.path, 0, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(GlyphFace, RenderingRefusesSizesAndPlacesNoScreenHas) {
    const auto face = GlyphFace::current();
    ASSERT_TRUE(face);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(face->render(U'中', 0, 10, 0, 0, false));
    EXPECT_FALSE(face->render(U'中', -5, 10, 0, 0, false));
    EXPECT_FALSE(face->render(U'中', nan, 10, 0, 0, false));
    EXPECT_FALSE(face->render(U'中', 10, 1e9, 0, 0, false));
    EXPECT_FALSE(face->render(U'中', 10, 10, inf, 0, false));
    EXPECT_FALSE(face->render(U'中', 10, 10, 0, nan, false));
    const auto glyph = face->render(U'中', 20, 20, 3.5, 30, true);
    ASSERT_TRUE(glyph);
    EXPECT_GT(glyph->width, 10);
    EXPECT_LE(glyph->top + glyph->height, 32) << "drawn above its baseline (and a little below)";
    EXPECT_TRUE(face->render(' ', 20, 20, 0, 0, false).value().alpha.empty());
}

using GlyphFaceFallback = UITest;

TEST_F(GlyphFaceFallback, WithoutAFontOneWarningAndTheBuiltInMetric) {
    FontSetting setting("/nonexistent/font.ttc");
    LogCapture log;
    const Font f = Font::systemFont(10);
    EXPECT_DOUBLE_EQ(lineWidth("a杭", f), 15);
    EXPECT_DOUBLE_EQ(lineWidth("WWii", f), 20);
    // The snapshot still draws the text, in the pixel font.
    window_->setBackgroundColor(Color::white());
    auto label = std::make_shared<Label>(Rect{10, 10, 200, 20});
    label->setText("Map 1 地图");
    label->setTextColor(Color::black());
    window_->addSubview(label);
    driver_.settle();
    const auto img = renderSnapshot(window_, 1);
    ASSERT_TRUE(img);
    int dark = 0;
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 210; ++x) dark += img->pixels()[(static_cast<std::size_t>(y) * 320 + x) * 4] < 128 ? 1 : 0;
    EXPECT_GT(dark, 40);
    int warnings = 0;
    for (const auto& e : log.entries()) {
        if (e.message.find("no font for Chinese text") == std::string::npos) continue;
        ++warnings;
        EXPECT_EQ(e.level, LogLevel::Warning);
        EXPECT_NE(e.message.find("/nonexistent/font.ttc"), std::string::npos) << e.message;
    }
    EXPECT_EQ(warnings, 1) << "one message however much is measured";
}

}  // namespace
}  // namespace platform
