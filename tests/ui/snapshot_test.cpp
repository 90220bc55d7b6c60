// The snapshot draws the view tree as it looks; the driver's snapshot, pinch,
// double tap and drag actions reach the views as a finger would.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/ui/finger.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/snapshot.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using SnapshotTest = UITest;

// Builds an image whose rows are all alike, taking the colour of pixel x from `columns[x %
// columns.size()]`, so `columns` must not be empty. `w` and `h` are pixels and `scale` is pixels
// per point: 6 pixels at scale 2 are 3 points wide.
std::shared_ptr<Image> solid(int w, int h, std::vector<Rgb> columns, double scale = 1) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb c = columns[static_cast<std::size_t>(x) % columns.size()];
            // Alpha is 255 throughout, so what lies behind the image can't shift the colours that
            // the tests compare exactly.
            rgba.insert(rgba.end(),
                        {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b), 255});
        }
    return Image::fromPixels(w, h, std::move(rgba), scale);
}

std::shared_ptr<View> box(Rect r, Color c) {
    auto v = std::make_shared<View>(r);
    v->setBackgroundColor(c);
    return v;
}

// Each view is placed where one or two sampled pixels can tell right from wrong drawing. A probe
// inside a shape proves that it is drawn, and one just outside, or under a neighbour, proves where
// it ends.
TEST_F(SnapshotTest, ViewsAreDrawnInPlaceClippedFadedAndInOrder) {
    window_->setBackgroundColor(Color::white());
    window_->addSubview(box({10, 20, 30, 10}, Color::red()));
    auto hidden = box({0, 0, 5, 5}, Color::black());
    // The hidden box covers the window's corner, so pixel (1, 1) stays white only if hidden views
    // are skipped.
    hidden->setHidden(true);
    window_->addSubview(hidden);
    auto faded = box({50, 0, 10, 10}, Color::blue());
    faded->setAlpha(0.5);
    window_->addSubview(faded);
    // A clipping parent cuts its child; a parent that does not clip lets it out.
    auto clip = box({100, 100, 20, 20}, Color::white());
    // The child reaches from 110 to 150 but its parent ends at 120. Point 115 is inside both,
    // while 125 is inside the child only and must show the window. The `open` pair has the same
    // shape without clipping, so there 125 is green.
    clip->setClipsToBounds(true);
    clip->addSubview(box({10, 10, 40, 40}, Color::green()));
    window_->addSubview(clip);
    auto open = box({100, 200, 20, 20}, Color::white());
    open->addSubview(box({10, 10, 40, 40}, Color::green()));
    window_->addSubview(open);
    // A later sibling covers an earlier one.
    window_->addSubview(box({200, 0, 20, 20}, Color::red()));
    window_->addSubview(box({205, 5, 10, 10}, Color::black()));
    driver_.settle();

    // At scale 2 the 320 by 480 window becomes 640 by 960 pixels, which is why the probes below
    // multiply their points by 2.
    auto img = renderSnapshot(window_, 2);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixelWidth(), 640);
    EXPECT_EQ(img->pixelHeight(), 960);
    EXPECT_EQ(pixel(*img, 2 * 10, 2 * 20), (Rgb{255, 0, 0}));
    // The box covers x from 10 up to but not including 40, so 40 is the first column outside it.
    EXPECT_EQ(pixel(*img, 2 * 40, 2 * 20), (Rgb{255, 255, 255})) << "just right of the red box";
    EXPECT_EQ(pixel(*img, 1, 1), (Rgb{255, 255, 255})) << "hidden";
    // Half of blue's 0 and half of white's 255 make 127.5, which comes out as 128 in red and
    // green; blue is 255 in both layers.
    EXPECT_EQ(pixel(*img, 2 * 55, 2 * 5), (Rgb{128, 128, 255})) << "half blue on white";
    EXPECT_EQ(pixel(*img, 2 * 115, 2 * 115), (Rgb{0, 255, 0}));
    EXPECT_EQ(pixel(*img, 2 * 125, 2 * 125), (Rgb{255, 255, 255})) << "clipped away";
    EXPECT_EQ(pixel(*img, 2 * 125, 2 * 225), (Rgb{0, 255, 0})) << "not clipped";
    // The black box spans 205 to 215 and was added last, so it wins at 210. The red one shows only
    // around it, as at 201.
    EXPECT_EQ(pixel(*img, 2 * 210, 2 * 10), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(*img, 2 * 201, 2 * 1), (Rgb{255, 0, 0}));
}

// The same three-colour image is drawn twice at 60 points wide, once scaled evenly and once with
// caps, so the only difference between the two rows of probes is where the colours change.
TEST_F(SnapshotTest, ImagesAreScaledAndStretchableOnesKeepTheirCaps) {
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    // Three points wide at 2x: red cap, green middle, blue cap.
    auto plain = std::make_shared<ImageView>(Rect{0, 0, 60, 10});
    // Scaled from 3 points to 60, each colour takes 20 points: red to 20, green to 40, blue to 60.
    // The probes at 5, 30 and 55 lie well inside those bands, away from any blending at their
    // edges.
    plain->setImage(solid(6, 4, {red, red, green, green, blue, blue}, 2));
    window_->addSubview(plain);
    auto stretched = std::make_shared<ImageView>(Rect{0, 20, 60, 10});
    // A left cap of one point leaves one point to stretch and one for the right cap. Over 60
    // points red keeps 0 to 1, green fills 1 to 59 and blue keeps 59 to 60, so x = 5 is red in the
    // plain view and green here.
    stretched->setImage(solid(6, 4, {red, red, green, green, blue, blue}, 2)->stretchable(1, 0));
    window_->addSubview(stretched);
    driver_.settle();
    auto img = renderSnapshot(window_, 1);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 5, 5), red);
    EXPECT_EQ(pixel(*img, 30, 5), green);
    EXPECT_EQ(pixel(*img, 55, 5), blue);
    EXPECT_EQ(pixel(*img, 0, 25), red);
    EXPECT_EQ(pixel(*img, 5, 25), green) << "only the one-point cap stays red";
    EXPECT_EQ(pixel(*img, 54, 25), green);
    EXPECT_EQ(pixel(*img, 59, 25), blue);
}

TEST_F(SnapshotTest, TextIsDrawnInsideItsLabelAndAlertsDimTheWindow) {
    window_->setBackgroundColor(Color::white());
    auto label = std::make_shared<Label>(Rect{10, 10, 200, 20});
    label->setText("Map 1 地图");
    label->setTextColor(Color::black());
    window_->addSubview(label);
    driver_.settle();
    auto img = renderSnapshot(window_, 1);
    ASSERT_TRUE(img);
    // Dark pixels are counted on both sides of the label's edge. `outside` must be exactly 0,
    // while `inside` needs only a lower bound, since the exact amount of ink depends on how the
    // glyphs are drawn.
    int inside = 0, outside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool dark = pixel(*img, x, y).r < 128;
            const bool within = x >= 10 && x < 210 && y >= 10 && y < 30;
            (within ? inside : outside) += dark ? 1 : 0;
        }
    EXPECT_GT(inside, 40);
    EXPECT_EQ(outside, 0);
    // Different letters draw differently, and so do different wide characters.
    auto first = std::make_shared<Label>(Rect{0, 100, 100, 20});
    // Both labels use the same two letters in swapped order, so a renderer that drew one shape for
    // every letter, or for every wide character, would leave the strips nearly equal.
    first->setText("IO 地");
    auto second = std::make_shared<Label>(Rect{0, 140, 100, 20});
    second->setText("OI 图");
    window_->addSubview(first);
    window_->addSubview(second);
    driver_.settle();
    img = renderSnapshot(window_, 1);
    int differ = 0;
    // Compares the two 100 by 20 strips pixel by pixel; the labels have the same size and x and
    // lie 40 points apart, so equal text would give no difference.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 100; ++x) differ += pixel(*img, x, 100 + y) == pixel(*img, x, 140 + y) ? 0 : 1;
    EXPECT_GT(differ, 20);

    // The empty `weak_ptr` means that the alert has no delegate.
    auto alert = std::make_shared<AlertView>("Title", "Message", std::weak_ptr<AlertViewDelegate>(),
                                             std::optional<std::string>("OK"));
    alert->show();
    driver_.settle();
    img = renderSnapshot(window_, 1);
    // The corner lies outside all three labels and was white, 255, before the alert, so a value
    // below 200 can only come from the dimming.
    EXPECT_LT(pixel(*img, 1, 1).r, 200) << "the window below an alert is dimmed";
}

// Finds the leftmost and rightmost ink of each line in the picture and compares them with what
// `lineWidth` computes. The samples mix narrow, wide and repeated letters, so an error in one
// character's advance can add up to something visible.
TEST_F(SnapshotTest, GlyphsEndWhereTheMeasuredTextEnds) {
    window_->setBackgroundColor(Color::white());
    const Font font = Font::systemFont(20);
    const struct {
        const char* text;
        double y;
    } lines[] = {{"Wi杭州", 10}, {"楼外楼 Hello", 60}, {"mmmmmmmmmm", 110}};
    for (const auto& line : lines) {
        // The 10 by 10 size is only a start, as `sizeToFit` replaces it. The origin matters: the
        // checks below count on x = 10 and on lines far enough apart that their pixel rows don't
        // overlap.
        auto label = std::make_shared<Label>(Rect{10, line.y, 10, 10});
        label->setFont(font);
        label->setTextColor(Color::black());
        label->setText(line.text);
        label->sizeToFit();
        window_->addSubview(label);
    }
    driver_.settle();
    auto img = renderSnapshot(window_, 2);
    ASSERT_TRUE(img);
    for (const auto& line : lines) {
        SCOPED_TRACE(line.text);
        // The starting values are chosen to fail: with no ink at all `left` stays at the picture's
        // width and `right` at -1, and both miss their limits.
        int left = img->pixelWidth(), right = -1;
        for (int y = static_cast<int>(2 * line.y); y < static_cast<int>(2 * (line.y + font.lineHeight())); ++y)
            for (int x = 0; x < img->pixelWidth(); ++x)
                if (pixel(*img, x, y).r < 160) left = std::min(left, x), right = std::max(right, x);
        // The label starts at point 10, so its text ends at pixel 2 * (10 + width). For a width of
        // 50 that is 120, and the last ink must then fall between 113 and 121.
        const double end = 2 * (10 + lineWidth(line.text, font));
        EXPECT_GE(left, 20);
        EXPECT_LT(left, 26);
        EXPECT_LE(right, end + 1) << "no ink past the measured width";
        EXPECT_GT(right, end - 8) << "and the last glyph reaches near its end";
    }
}

// A successful write comes first, read back from disk and decoded, so the refusals after it can't
// pass merely because writing never works.
TEST_F(SnapshotTest, WritingRefusesWhatCannotBeWrittenAndDrawn) {
    const std::string path = home_.file("screen.png");
    std::string error;
    ASSERT_TRUE(writeSnapshot(window_, path, &error, 2)) << error;
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto back = Image::fromData(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelWidth(), 640);
    // The name with ".part" must be gone after success, so nothing half-written stays next to the
    // picture.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));

    EXPECT_FALSE(writeSnapshot(window_, home_.file("no/such/folder/screen.png"), &error));
    EXPECT_NE(error.find("cannot write " + home_.file("no/such/folder/screen.png") + ": there is no folder " +
                         home_.file("no/such/folder")),
              std::string::npos)
        << error;
    // A view with no width has no pixels to draw, so the write must fail although the path itself
    // is writable.
    auto empty = std::make_shared<View>(Rect{0, 0, 0, 10});
    EXPECT_FALSE(writeSnapshot(empty, path, &error));
    EXPECT_EQ(renderSnapshot(window_, 0), nullptr);
    // NaN is neither below, equal to nor above zero, so a plain comparison with 0 can miss it; it
    // is tried apart from the zero scale.
    EXPECT_EQ(renderSnapshot(window_, std::nan("")), nullptr);
    EXPECT_EQ(renderSnapshot(nullptr), nullptr);
}

// Records the touches that reach it.
class TouchLog : public View {
public:
    using View::View;
    std::vector<std::string> seen;
    void touchesBegan(const std::vector<Touch>& t) override { record("began", t); }
    void touchesEnded(const std::vector<Touch>& t) override { record("ended", t); }
    void touchesCancelled(const std::vector<Touch>& t) override { record("cancelled", t); }

private:
    // Writes phase, number of touches and the first touch's tap count: two fingers landing give
    // "began 2 x1", the second tap of a double tap "began 1 x2". An empty list gives x0 instead of
    // reading `t[0]`. Moves are not recorded, so a pinch or drag adds no entries between its start
    // and its end.
    void record(const std::string& what, const std::vector<Touch>& t) {
        seen.push_back(what + " " + std::to_string(t.size()) + " x" + std::to_string(t.empty() ? 0 : t[0].tapCount));
    }
};

class Zooms : public ScrollViewDelegate {
public:
    // Stays null until the test sets it, and until then the scroll view is told that there is
    // nothing to zoom.
    std::shared_ptr<View> target;
    std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) override { return target; }
};

TEST_F(SnapshotTest, TheDriverPinchesDoubleTapsDragsAndSnapshotsAsAFingerWould) {
    // A map-like element: a view holding a zooming scroll view holding the touch canvas.
    auto map = std::make_shared<View>(Rect{0, 0, 320, 400});
    auto sv = std::make_shared<ScrollView>(Rect{0, 0, 320, 400});
    auto canvas = std::make_shared<TouchLog>(Rect{0, 0, 1600, 2000});
    sv->addSubview(canvas);
    sv->setContentSize({1600, 2000});
    // This is the middle of the canvas: (1600 - 320) / 2 = 640 and (2000 - 400) / 2 = 800. It
    // leaves room to move in every direction, so no edge interferes with the pinch or the drag.
    sv->setContentOffset({640, 800});
    auto zooms = std::make_shared<Zooms>();
    zooms->target = canvas;
    sv->setDelegate(zooms);
    sv->setMinimumZoomScale(0.1);
    // The limits are wide enough that the pinch by 2 is not cut short.
    sv->setMaximumZoomScale(10);
    map->addSubview(sv);
    window_->addSubview(map);
    driver_.settle();

    EXPECT_TRUE(driver_.pinch(map, 2));
    // The canvas first gets both fingers, then loses them as "cancelled", not "ended", once the
    // scroll view takes the gesture for itself.
    EXPECT_EQ(canvas->seen, (std::vector<std::string>{"began 2 x1", "cancelled 2 x1"}))
        << "two fingers, then the pinch";
    EXPECT_EQ(sv->zoomScale(), 2);
    // The pinch kept the middle in place, so the offset moved with the scale.
    sv->setZoomScale(1);
    sv->setContentOffset({640, 800});

    // The log still holds the pinch; the comparison below covers the whole list.
    canvas->seen.clear();
    doubleTapAt(*window_, {160, 200});
    EXPECT_EQ(canvas->seen, (std::vector<std::string>{"began 1 x1", "ended 1 x1", "began 1 x2", "ended 1 x2"}));

    // The terminal's forms: drag finds the scroll view under the finger.
    driver_.describe();
    const Point before = sv->contentOffset();
    const std::string shown = driver_.runCommand("show");
    ASSERT_FALSE(shown.empty());
    // The map is not numbered in a bare window; act on the scroll view's parent through the API.
    EXPECT_TRUE(driver_.drag(sv, {-50, 30}));
    // Content follows the finger, so the offset moves the opposite way: a drag by (-50, 30) takes
    // (640, 800) to (690, 770).
    EXPECT_EQ(sv->contentOffset(), (Point{before.x + 50, before.y - 30}));

    std::vector<std::string> failures;
    // Collects each reported failure, so the count below shows that every bad command reports
    // exactly once, besides returning the same text that `lastFailure` holds.
    driver_.setFailureHandler([&](const std::string& m) { failures.push_back(m); });
    // Covers a missing target, a missing factor, zero, a negative number, NaN, a huge number and a
    // word, then two commands without their argument: nine in all.
    for (const char* bad : {"pinch", "pinch @1", "pinch @1 0", "pinch @1 -2", "pinch @1 nan", "pinch @1 1e9",
                            "pinch @1 x", "doubletap", "snapshot"})
        EXPECT_EQ(driver_.runCommand(bad), driver_.lastFailure()) << bad;
    EXPECT_EQ(failures.size(), 9u);

    const std::string path = home_.file("shot.png");
    driver_.runCommand("snapshot " + path);
    EXPECT_TRUE(std::filesystem::exists(path));
    // The path is quoted here and bare above, so both ways of writing it are run.
    driver_.runCommand("snapshot \"" + home_.file("missing/x.png") + "\"");
    EXPECT_NE(driver_.lastFailure().find("snapshot: cannot write"), std::string::npos) << driver_.lastFailure();
}

// `snapshot FILE` replaces a regular file whole and takes an empty place;
// what is there and is no regular file (a FIFO, a symbolic link, a folder;
// as root a device such as /dev/full) is refused in one line and left as it
// was, and so is what a symbolic link points at.
TEST_F(SnapshotTest, TheDriverSnapshotReplacesOnlyARegularFile) {
    window_->addSubview(box({0, 0, 320, 480}, Color::white()));
    driver_.settle();
    // The refusals below are expected; they are read from `lastFailure` instead of being reported
    // by the handler.
    driver_.setFailureHandler([](const std::string&) {});
    const std::string kept = home_.file("kept.png"), fifo = home_.file("fifo"), link = home_.file("link.png"),
                      folder = home_.file("folder.png");
    { std::ofstream(kept) << "not a picture"; }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link points at `kept`, so following it would overwrite that file; its text is read again
    // after the loop.
    std::filesystem::create_symlink(kept, link);
    std::filesystem::create_directory(folder);
    const std::pair<std::string, const char*> refused[] = {
        {fifo, "it is a FIFO, not a regular file"},
        {link, "it is a symbolic link, not a regular file"},
        {folder, "it is a folder"},
    };
    for (const auto& [path, why] : refused) {
        // `symlink_status` looks at the link itself. `status` would follow it and report a regular
        // file, and a link replaced by a picture would go unnoticed.
        const auto before = std::filesystem::symlink_status(path).type();
        const std::string answer = driver_.runCommand("snapshot " + path);
        // Only the first line is compared, as more text may follow it. Without a line break `find`
        // gives `npos` and `substr` keeps the whole message.
        EXPECT_EQ(driver_.lastFailure().substr(0, driver_.lastFailure().find('\n')),
                  "snapshot: cannot write \"" + path + "\": " + why)
            << answer;
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before) << path;
    }
    std::ifstream in(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a picture") << "the link's file is as it was";

    // A regular file is replaced whole; an empty place is taken; nothing is
    // left beside them.
    for (const std::string& path : {kept, home_.file("new.png")}) {
        driver_.runCommand("snapshot " + path);
        // The refusals above left a message behind, so an empty one also shows that a successful
        // command clears the last failure.
        EXPECT_EQ(driver_.lastFailure(), "") << path;
        std::ifstream png(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(Image::fromData(bytes)) << path;
    }
    // Any name containing ".png" counts, so a leftover such as "new.png.part" would show up as an
    // extra entry; the FIFO has no ".png" in its name and is left out.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home_.path()))
        if (entry.path().filename().string().find(".png") != std::string::npos)
            names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder.png", "kept.png", "link.png", "new.png"}));
}

// A new picture follows the umask, as any file a program makes; a file of
// the user's that it replaces keeps its mode, so a private file stays private.
TEST_F(SnapshotTest, TheDriverSnapshotFollowsTheUmaskAndKeepsAReplacedFilesMode) {
    window_->addSubview(box({0, 0, 320, 480}, Color::white()));
    driver_.settle();
    driver_.setFailureHandler([](const std::string&) {});
    // The value lies outside the permission bits used in the table, so it can't be mistaken for a
    // real mode there.
    constexpr mode_t kNone = 01000;  // no file there before
    // With no file before, the result is 0666 without the umask's bits: 022 gives 0644, 077 gives
    // 0600 and 002 gives 0664. With a file before, `after` equals `before` whatever the umask, so
    // 0640 stays 0640 even under 077.
    const struct {
        mode_t umask, before, after;
    } cases[] = {
        {022, kNone, 0644}, {077, kNone, 0600}, {002, kNone, 0664}, {022, 0600, 0600}, {077, 0600, 0600},
        {002, 0600, 0600},  {022, 0640, 0640},  {077, 0640, 0640},  {002, 0640, 0640},
    };
    int row = 0;
    for (const auto& c : cases) {
        // Each row gets a path of its own; a shared one would leave a file behind and spoil the
        // rows that need an empty place.
        const std::string path = home_.file("shot-" + std::to_string(++row) + ".png");
        SCOPED_TRACE(path);
        if (c.before != kNone) {
            { std::ofstream(path) << "an older picture"; }
            // The mode is set explicitly because the one the stream creates the file with depends
            // on the umask the test runs under.
            ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        }
        // The umask belongs to the whole process, so it is changed for this one command and put
        // back before any assertion can leave the test.
        const mode_t previous = ::umask(c.umask);
        driver_.runCommand("snapshot " + path);
        ::umask(previous);
        EXPECT_EQ(driver_.lastFailure(), "");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file type bits from `st_mode` and keeps the permission, set-id and
        // sticky bits.
        EXPECT_EQ(info.st_mode & 07777, c.after);
    }
}

}  // namespace
}  // namespace platform
