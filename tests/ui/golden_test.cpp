// What a person sees where the bundle has no pictures and where Chinese text
// wraps, against golden pictures drawn by the snapshot with the installed
// font: controls whose picture is missing, the loading spinner, and a line
// that would start with "，"; and a picture of a window still loading, which
// is never compared.
// CORVANE_UPDATE_GOLDEN=1 writes the goldens; a mismatch writes the picture
// drawn beside the golden one (NAME.actual.png) so the two can be compared.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/ui/button.h"
#include "platform/ui/glyph_face.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/web_view.h"
#include "tests/support/text_contrast.h"
#include "ui_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/scoped_env.h"

namespace platform {
namespace {

void expectGolden(const Image& drawn, const std::shared_ptr<View>& pictured, const std::string& name,
                  const std::vector<std::shared_ptr<View>>& busyOnPurpose = {}) {
    testsupport::expectGolden(drawn, pictured, UI_GOLDEN, name, busyOnPurpose);
}

// Pixels in the rectangle (in points at `scale`) that differ from `ground` by more than 60 in some channel.
int inkIn(const Image& img, Rect r, double scale, Rgb ground) {
    int ink = 0;
    for (int y = static_cast<int>(r.minY() * scale); y < static_cast<int>(r.maxY() * scale); ++y)
        for (int x = static_cast<int>(r.minX() * scale); x < static_cast<int>(r.maxX() * scale); ++x) {
            const Rgb p = pixel(img, x, y);
            if (std::abs(p.r - ground.r) > 60 || std::abs(p.g - ground.g) > 60 || std::abs(p.b - ground.b) > 60) ++ink;
        }
    return ink;
}

class GoldenTest : public UITest {
protected:
    void SetUp() override {
        if (!GlyphFace::current()) GTEST_SKIP() << "no font: scripts/setup installs fonts-wqy-microhei";
    }
    // A page of the app's light grey at the window's top left.
    std::shared_ptr<View> page(Size size) {
        auto v = std::make_shared<View>(Rect{{0, 0}, size});
        v->setBackgroundColor(Color::white(0.949));
        window_->addSubview(v);
        return v;
    }
};

TEST_F(GoldenTest, ControlsWhosePictureIsMissingShowTheirTitleOrLabel) {
    auto root = page({240, 60});
    // The settings button: only a background picture, not in the bundle.
    auto settings = Button::create(Button::Type::Custom, {8, 8, 36, 43});
    settings->setTitleColor(Color::white());
    settings->setBackgroundImage(Image::named("no_such_set_btn.png"));
    settings->setAccessibilityLabel("设置");
    // The composer's photo button: a white title meant for a picture.
    auto photo = Button::create(Button::Type::Custom, {52, 15, 100, 30});
    photo->setTitle("添加照片");
    // The voice button: its microphone is an image view without its image.
    auto voice = Button::create(Button::Type::Custom, {160, 15, 30, 30});
    voice->setAccessibilityLabel("语音");
    auto icon = std::make_shared<ImageView>(Image::named("no_such_voiceicon.png"));
    icon->setFrame({5, 3, 15, 23});
    voice->addSubview(icon);
    // Left alone: a button with its picture, and a bare button laid over something to take its touches.
    auto pictured = Button::create(Button::Type::Custom, {198, 15, 30, 30});
    pictured->setImage(Image::fromPixels(24, 24, std::vector<uint8_t>(24 * 24 * 4, 150)));
    auto bare = Button::create(Button::Type::Custom, {0, 0, 240, 60});
    bare->setAccessibilityLabel("整行");
    for (const auto& b : {settings, photo, voice, pictured, bare}) root->addSubview(b);
    driver_.settle();

    EXPECT_TRUE(settings->showsPlaceholder());
    EXPECT_TRUE(photo->showsPlaceholder());
    EXPECT_TRUE(voice->showsPlaceholder());
    EXPECT_FALSE(pictured->showsPlaceholder());
    EXPECT_FALSE(bare->showsPlaceholder());
    auto img = renderSnapshot(root, 2);
    ASSERT_TRUE(img);
    // Each placeholder shows text inside its frame: the label drawn by the
    // button, or the title in a colour that stands out from the box.
    const Rgb light{240, 240, 240};
    EXPECT_GT(inkIn(*img, {12, 20, 28, 20}, 2, light), 30) << "设置";
    EXPECT_GT(inkIn(*img, {163, 20, 24, 20}, 2, light), 30) << "语音";
    EXPECT_GE(testsupport::labelContrast(root, *photo->titleLabel()), 3.0);
    expectGolden(*img, root, "missing_picture_controls");

    // Titles that read where they stand are left alone: white on a dark bar, black on the page.
    auto bar = std::make_shared<View>(Rect{0, 100, 320, 44});
    bar->setBackgroundColor(Color::rgba(0.1, 0.15, 0.3, 0.9));
    auto onBar = Button::create(Button::Type::Custom, {5, 7, 60, 30});
    onBar->setTitle("返回");
    bar->addSubview(onBar);
    window_->addSubview(bar);
    auto dark = Button::create(Button::Type::Custom, {0, 200, 60, 30});
    dark->setTitle("更多");
    dark->setTitleColor(Color::black());
    root->addSubview(dark);
    driver_.settle();
    EXPECT_FALSE(onBar->showsPlaceholder());
    EXPECT_FALSE(dark->showsPlaceholder());

    // A picture that arrives later takes the placeholder's place.
    photo->setBackgroundImage(Image::fromPixels(2, 2, std::vector<uint8_t>(16, 40)));
    driver_.settle();
    EXPECT_FALSE(photo->showsPlaceholder());
}

TEST_F(GoldenTest, TheLoadingIndicatorDrawsASpinner) {
    // The app's loading box: 120 points of dark tint with the large white spinner over all of it.
    auto root = page({180, 120});
    auto box = std::make_shared<View>(Rect{0, 0, 120, 120});
    box->setBackgroundColor(Color::rgba(0, 0, 0, 0.8));
    auto large = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
    large->setFrame(box->bounds());
    large->startAnimating();
    box->addSubview(large);
    root->addSubview(box);
    // The small grey one on the page.
    auto small = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    small->setFrame({140, 50, 20, 20});
    small->startAnimating();
    root->addSubview(small);
    driver_.settle();
    EXPECT_EQ(large->sizeThatFits({}), (Size{37, 37}));

    auto img = renderSnapshot(root, 2);
    ASSERT_TRUE(img);
    // The box's middle stays dark; the top spoke is bright, the one after it
    // (one o'clock, the end of the trail) fainter but seen; nothing outside the spinner's 37 points.
    const Rgb middle = pixel(*img, 120, 120), top = pixel(*img, 120, 2 * (60 - 13)),
              last = pixel(*img, static_cast<int>(2 * (60 + 13 * 0.5)), static_cast<int>(2 * (60 - 13 * 0.866)));
    EXPECT_LT(middle.r, 60);
    EXPECT_GT(top.r, 230);
    EXPECT_GT(last.r, 60);
    EXPECT_LT(last.r, top.r - 80);
    EXPECT_EQ(inkIn(*img, {0, 0, 120, 40}, 2, {51, 51, 51}), 0) << "the box is not lit above the spinner";
    EXPECT_GT(inkIn(*img, {140, 50, 20, 20}, 2, {242, 242, 242}), 40) << "the grey spinner";
    // The spinners are what the picture is of, not a load it waits for.
    expectGolden(*img, root, "spinner", {large, small});
    // Stopped, it is hidden and draws nothing.
    large->stopAnimating();
    EXPECT_TRUE(large->isHidden());
}

TEST_F(GoldenTest, ALineNeverStartsWithClosingPunctuation) {
    auto root = page({200, 70});
    root->setBackgroundColor(Color::white());
    const Font font = Font::systemFont(15);
    const std::string text = "我们去吃饭，好吗？去楼外楼。";
    // Five characters to a line: the sixth, "，", would start the second.
    const double width = 5 * characterAdvance(U'我', font);
    ASSERT_GE(characterAdvance(U'，', font), characterAdvance(U'我', font) * 0.5);
    auto label = std::make_shared<Label>(Rect{10, 5, width + 0.5, 60});
    label->setFont(font);
    label->setTextColor(Color::black());
    label->setNumberOfLines(0);
    label->setText(text);
    root->addSubview(label);
    driver_.settle();
    const auto lines = label->visibleLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "我们去吃");
    EXPECT_EQ(lines[1].rfind("饭，", 0), 0u) << lines[1];
    for (const auto& line : lines)
        for (const char* mark : {"，", "？", "。"}) EXPECT_NE(line.rfind(mark, 0), 0u) << line;
    auto img = renderSnapshot(root, 2);
    ASSERT_TRUE(img);
    expectGolden(*img, root, "closing_punctuation");
}

// A picture is of a settled window: a page still loading, or a spinner over a
// picture on its way, fails the comparison at once, naming each, and writes
// nothing, not even as a golden; a hidden spinner is not in the picture.
TEST_F(GoldenTest, APictureOfAWindowStillLoadingFailsAtOnceNamingWhatIsBusy) {
    struct PagesNeverArrive {
        PagesNeverArrive() {
            WebView::setPageFetcher(
                [](const std::string&, std::function<void(WebFetchStep)>) { return std::make_shared<int>(0); });
        }
        ~PagesNeverArrive() { WebView::setPageFetcher(nullptr); }
    } pagesNeverArrive;
    static std::shared_ptr<View> root;
    root = page({200, 100});
    auto web = std::make_shared<WebView>(Rect{0, 0, 100, 100});
    root->addSubview(web);
    web->loadRequest("http://127.0.0.1:9/shop");
    auto photo = Button::create(Button::Type::Custom, {100, 0, 60, 60});
    photo->setAccessibilityLabel("头像");
    auto loading = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    loading->startAnimating();
    photo->addSubview(loading);
    auto hidden = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    hidden->startAnimating();
    hidden->setHidden(true);
    root->addSubview(photo);
    root->addSubview(hidden);
    driver_.settle();
    ASSERT_TRUE(web->isLoading());

    EXPECT_EQ(testsupport::stillBusy(root),
              (std::vector<std::string>{"a page loading in the WebView", "a spinner in the Button \"头像\""}));
    EXPECT_EQ(testsupport::stillBusy(root, {web, loading}), std::vector<std::string>{});
    static std::shared_ptr<Image> drawn;
    drawn = renderSnapshot(root, 2);
    ASSERT_TRUE(drawn);
    static std::string folder;
    folder = home_.path();
    testsupport::ScopedEnv update("CORVANE_UPDATE_GOLDEN", "1");
    EXPECT_FATAL_FAILURE(testsupport::expectGolden(*drawn, root, folder, "unsettled"),
                         "unsettled pictures a window that is not settled; still busy:\n"
                         "  a page loading in the WebView\n"
                         "  a spinner in the Button \"头像\"\n");
    EXPECT_FALSE(std::ifstream(folder + "/unsettled.png").good());
    EXPECT_FALSE(std::ifstream(folder + "/unsettled.actual.png").good());
    root.reset();
    drawn.reset();
}

}  // namespace
}  // namespace platform
