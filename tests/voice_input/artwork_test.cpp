// What the dialog draws: its artwork at both densities, the images its views
// carry in each state, the waiting curve against a golden picture, the
// option list's background and separators, the replay view's progress bar.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/device.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "speech/Source/ASR/vox_recognize_dialog.h"
#include "speech/Source/vox_recognize_control_dialog.h"
#include "tests/voice_input/voice_fixture.h"

namespace voicetest {
namespace {

// Gives null when the bundle has no such file, so the caller can report the image by name and not
// fail on an empty path.
std::shared_ptr<platform::Image> bundleImage(const std::string& file) {
    std::string path = platform::Bundle::main().pathForResource(file, "png", "voice");
    return path.empty() ? nullptr : platform::Image::fromFile(path);
}

// The sizes listed are those of the 2x files. The plain file has half of each side, rounded up:
// 271 x 83 becomes 136 x 42.
TEST(VoiceArtworkTest, EveryImageShipsAtBothDensities) {
    struct Art {
        const char* name;
        int width, height;  // pixels of the 2x image
    } art[] = {{"vox_background", 564, 420},
               {"vox_button_wide", 540, 83},
               {"vox_button_wide_pressed", 540, 83},
               {"vox_button_left", 271, 83},
               {"vox_button_left_pressed", 271, 83},
               {"vox_button_left_disabled", 271, 83},
               {"vox_button_right", 269, 83},
               {"vox_button_right_pressed", 269, 83},
               {"vox_button_list", 271, 83},
               {"vox_button_list_pressed", 271, 83},
               {"vox_button_list_open", 271, 83},
               {"vox_button_list_open_pressed", 271, 83},
               {"vox_list_background", 518, 200},
               {"vox_list_separator", 507, 2},
               {"vox_error", 90, 121},
               {"vox_pause", 52, 53},
               {"vox_resume", 52, 53},
               {"vox_pen", 53, 76},
               {"vox_microphone", 51, 77},
               {"vox_level_0", 94, 76},
               {"vox_level_1", 94, 76},
               {"vox_level_2", 94, 76},
               {"vox_level_3", 94, 76},
               {"vox_level_4", 94, 76},
               {"vox_level_5", 94, 76}};
    for (const auto& a : art) {
        auto retina = bundleImage(std::string(a.name) + "@2x");
        auto plain = bundleImage(a.name);
        // Stops the test at the first missing file, because the checks below dereference both
        // images.
        ASSERT_TRUE(retina && plain) << a.name;
        EXPECT_EQ(retina->pixelWidth(), a.width) << a.name;
        EXPECT_EQ(retina->pixelHeight(), a.height) << a.name;
        EXPECT_EQ(retina->scale(), 2) << a.name;
        EXPECT_EQ(plain->pixelWidth(), (a.width + 1) / 2) << a.name;
        EXPECT_EQ(plain->pixelHeight(), (a.height + 1) / 2) << a.name;
        // Something is drawn: not every pixel is transparent.
        bool drawn = false;
        // Alpha is the fourth byte of each RGBA pixel, so the walk starts at 3 and goes in steps
        // of 4, ending at the first pixel that is not fully transparent.
        for (size_t i = 3; i < retina->pixels().size() && !drawn; i += 4) drawn = retina->pixels()[i] > 0;
        EXPECT_TRUE(drawn) << a.name;
    }
}

class ArtworkDialogTest : public VoiceTest {
protected:
    // Walks the tree for a button by its title. Buttons hidden by themselves or by a parent are
    // passed over, since a title may occur in more than one state view. If several visible ones
    // match, the last one visited is returned; if none does, null. The root must be owned by a
    // shared_ptr.
    std::shared_ptr<platform::Button> button(platform::View& root, const std::string& title) {
        std::shared_ptr<platform::Button> found;
        platform::forEachView(root.shared_from_this(), [&](const std::shared_ptr<platform::View>& v) {
            auto b = std::dynamic_pointer_cast<platform::Button>(v);
            if (b && b->currentTitle() == title && !b->isEffectivelyHidden()) found = b;
        });
        return found;
    }
    // Requires a 2x picture for the normal state and some picture for the pressed one. The
    // disabled picture is checked just on request, because the cancel button is not expected to
    // have one.
    static bool hasBackgrounds(const platform::Button& b, bool disabled) {
        auto normal = b.backgroundImageForState(platform::ControlStateNormal);
        return normal && normal->scale() == 2 && b.backgroundImageForState(platform::ControlStateHighlighted) &&
               (!disabled || b.backgroundImageForState(platform::ControlStateDisabled));
    }
};

// Takes one dialog through recording, waiting and cancelling and looks at the views in each. The
// order matters: every check relies on the state reached by the wait before it.
TEST_F(ArtworkDialogTest, TheStateViewsShowTheirImagesAndLiveParts) {
    answerWith({wordLine("x")});
    holdResults_ = true;
    auto d = VoxRecognizeControlDialog::create({20, 70}, initParam());
    d->setEngine("sms", "", "");
    ASSERT_TRUE(d->start());
    auto& dialog = d->controller();
    // The state changes while the main loop runs, so the test waits for the button to appear, for
    // at most 30 seconds. A failure ends the test here, since the button is dereferenced below.
    ASSERT_TRUE(platform::runUntil([&] { return button(*d, "说完了") != nullptr; }, platform::fromSeconds(30)));
    // The background, drawn over the whole dialog.
    platform::GraphicsContext ctx;
    {
        // Makes ctx the current context for the length of the block, so that drawRect records into
        // it and can be inspected without a screen.
        platform::CurrentContextScope scope(&ctx);
        dialog.drawRect(dialog.bounds());
    }
    ASSERT_EQ(ctx.operations().size(), 1u);
    EXPECT_EQ(ctx.operations()[0].kind, platform::DrawOp::Kind::Image);
    // 564 pixels is the width of the 2x background, so this tells which picture was drawn.
    EXPECT_EQ(ctx.operations()[0].image->pixelWidth(), 564);
    // Recording: the two half buttons and the level meter's pictures.
    EXPECT_TRUE(hasBackgrounds(*button(*d, "说完了"), true));
    EXPECT_TRUE(hasBackgrounds(*button(*d, "取消"), false));
    // The cast is not checked at run time. It relies on the wait above having brought the dialog
    // into its recording state.
    auto* recording = static_cast<VoxRecognizeControlRecordingState*>(dialog.currentState());
    // The loop insists on a picture in every level view before one of them is dereferenced below.
    for (const auto& level : recording->meter().levelViews()) ASSERT_TRUE(level->image());
    // A volume of 45 has to show the picture with index 4.
    recording->meter().setVolume(45);
    EXPECT_FALSE(recording->meter().levelViews()[4]->isHidden());
    EXPECT_EQ(recording->meter().levelViews()[4]->image()->pixelWidth(), 94);
    // Waiting: the disabled left button and the curve with its pen.
    dialog.recognizer().stop();
    // The current state is tested for null first, as the condition is also evaluated while the
    // dialog is between states.
    ASSERT_TRUE(
        platform::runUntil([&] { return dialog.currentState() && dialog.currentState()->title() == "正在获取结果"; },
                           platform::fromSeconds(30)));
    // The waiting view has a button with the same title, but disabled, so the lookup by title now
    // finds that one.
    EXPECT_FALSE(button(*d, "说完了")->isEnabled());
    // Compares the image objects themselves: the button must be using its disabled picture, not
    // merely own one.
    EXPECT_EQ(button(*d, "说完了")->currentBackgroundImage(),
              button(*d, "说完了")->backgroundImageForState(platform::ControlStateDisabled));
    // Cancelling: a spinning indicator (the view is made with the dialog and spins from then on).
    std::shared_ptr<VoxRecognizeControlCancelState> cancelling;
    // Looks the view up by its type, because cancelling has not begun and currentState() would
    // give the waiting view.
    platform::forEachView(dialog.shared_from_this(), [&](const std::shared_ptr<platform::View>& v) {
        if (auto c = std::dynamic_pointer_cast<VoxRecognizeControlCancelState>(v)) cancelling = c;
    });
    ASSERT_TRUE(cancelling);
    EXPECT_TRUE(cancelling->spinner().isAnimating());
    EXPECT_FALSE(cancelling->spinner().isHidden());
    // The spinner is centred across the dialog: 126 + 30 / 2 = 141, half of the 282 points that
    // the 564 pixel background covers.
    EXPECT_EQ(cancelling->spinner().frame(), (platform::Rect{126, 60, 30, 30}));
    // Cancels and waits until the dialog has hidden itself, so that it is not torn down in the
    // middle of its work.
    dialog.cancel();
    ASSERT_TRUE(platform::runUntil([&] { return d->isHidden(); }, platform::fromSeconds(30)));
}

TEST_F(ArtworkDialogTest, TheErrorViewsAndTheReplayViewsCarryTheirIcons) {
    // Flags of zero mean the network cannot be reached. Starting still returns true; the error
    // arrives afterwards as a state of the dialog, hence the wait for currentState().
    reach_->setFlags("0.0.0.0", 0);
    auto d = VoxRecognizeControlDialog::create({20, 70}, initParam());
    ASSERT_TRUE(d->start());
    ASSERT_TRUE(
        platform::runUntil([&] { return d->controller().currentState() != nullptr; }, platform::fromSeconds(5)));
    bool icon = false;
    platform::forEachView(d->controller().currentState()->shared_from_this(),
                          [&](const std::shared_ptr<platform::View>& v) {
                              auto image = std::dynamic_pointer_cast<platform::ImageView>(v);
                              // The error icon is picked out by its pixel width. 90 pixels shown
                              // 45 points wide means it is drawn at its 2x density and not
                              // stretched.
                              if (image && image->image() && image->image()->pixelWidth() == 90)
                                  icon = image->frame().size.width == 45;
                          });
    EXPECT_TRUE(icon);
    EXPECT_TRUE(hasBackgrounds(*button(*d, "重新说话"), true));

    // The view for more options: "更多" opens the list and turns its arrow.
    auto recognizer = std::make_shared<VoxRecognizer>(initParam());
    // The state view is built by itself, without a dialog, so its list can be opened without
    // having to bring a dialog to that point.
    auto more = std::make_shared<VoxRecognizeControlFinishMoreState>(platform::Rect{0, 0, 282, 210}, recognizer);
    more->build();
    // The button lookup skips hidden views, so the state has to be visible before its buttons can
    // be found.
    more->setHidden(false);
    auto moreButton = button(*more, "更多");
    ASSERT_TRUE(moreButton);
    // Keeps the picture of the closed list, to compare with the one after the tap.
    auto closedArrow = moreButton->backgroundImageForState(platform::ControlStateNormal);
    // Sends the control event directly, because the view is in no window and could not receive a
    // touch.
    moreButton->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
    ASSERT_TRUE(button(*more, "重新获取结果"));  // the list shows
    EXPECT_NE(moreButton->backgroundImageForState(platform::ControlStateNormal), closedArrow);

    // Replay: the pause icon and a progress bar that shows the percentage.
    for (bool paused : {false, true}) {
        auto replay =
            std::make_shared<VoxRecognizeControlAudioPlayState>(platform::Rect{0, 0, 282, 210}, recognizer, paused);
        replay->build();
        std::shared_ptr<platform::Button> iconButton;
        platform::forEachView(replay, [&](const std::shared_ptr<platform::View>& v) {
            auto b = std::dynamic_pointer_cast<platform::Button>(v);
            // The icon button is found by its frame, so moving it in the layout means changing the
            // rectangle here as well.
            if (b && b->frame() == platform::Rect{230, 65, 40, 40}) iconButton = b;
        });
        ASSERT_TRUE(iconButton);
        EXPECT_EQ(iconButton->accessibilityLabel(), paused ? "继续" : "暂停");
        // The pause and resume pictures are both 52 pixels wide; the label checked above tells the
        // two apart.
        EXPECT_EQ(iconButton->backgroundImageForState(platform::ControlStateNormal)->pixelWidth(), 52);
        // Progress goes in as a percentage and is read back as a fraction, so 40 becomes 0.4.
        // Hiding the view sets it back to zero, so a later replay does not begin with an old bar.
        replay->setProgress(40);
        EXPECT_DOUBLE_EQ(replay->progress(), 0.4);
        replay->hide();
        EXPECT_DOUBLE_EQ(replay->progress(), 0);
    }
}

TEST(VoiceWidgetsDrawingTest, TheOptionListDrawsItsBackgroundAndTwoSeparators) {
    // Four pixels of four bytes each, 16 in all. The content is of no importance, as the image is
    // recognised by its pointer.
    auto background = platform::Image::fromPixels(2, 2, std::vector<uint8_t>(16, 200));
    FinishListControl list({6, 36, 268, 119}, background);
    platform::GraphicsContext ctx;
    {
        platform::CurrentContextScope scope(&ctx);
        // Drawing is called directly, so the recorded operations are this list's alone and their
        // order is fixed: the background first, then the separators on top of it.
        list.drawRect(list.bounds());
    }
    ASSERT_EQ(ctx.operations().size(), 3u);
    EXPECT_EQ(ctx.operations()[0].image, background);
    EXPECT_EQ(ctx.operations()[0].rect, (platform::Rect{0, 0, 268, 119}));
    // The separators stand at one and two thirds of the height, about 39.67 and 79.33 of 119. The
    // divisor has to be 3.0, since whole-number division would give 39.
    EXPECT_EQ(ctx.operations()[1].rect, (platform::Rect{0, 119 / 3.0, 268, 2}));
    EXPECT_EQ(ctx.operations()[2].rect, (platform::Rect{0, 2 * 119 / 3.0, 268, 2}));
    // 507 pixels is the width of the 2x separator picture.
    EXPECT_EQ(ctx.operations()[1].image->pixelWidth(), 507);
}

// The curve of 20 segments from a fixed sequence of heights, against its
// golden picture (CORVANE_UPDATE_GOLDEN=1 writes it; a mismatch writes the
// picture drawn next to the test's working folder).
TEST(VoiceWidgetsDrawingTest, TheCurveIsStrokedIntoItsPicture) {
    // Empties the main loop, so that no timer or task from an earlier test can add to the curve.
    platform::RunLoop::main().reset();
    auto again = std::make_shared<PaintCurveControl>(platform::Rect{0, 0, 141, 42});
    // A fixed starting value and a simple generator give the same heights on every run; the
    // multiplication is meant to wrap, which is well defined for unsigned numbers. The lambda
    // refers to this variable, so it must exist for as long as segments are drawn.
    uint32_t seed = 12345;
    again->setRandomSource([&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 1) & 0x7fffffffu;
    });
    again->start();  // animating; the segments are drawn here rather than by its timer
    for (int i = 0; i < 20; ++i) again->drawCurve();
    // Drops whatever start() left on the loop, so the picture holds the 20 segments drawn by hand
    // and no more.
    platform::RunLoop::main().reset();
    auto picture = again->picture();
    ASSERT_TRUE(picture);
    // The control is 141 points wide, and two pixels to a point make 282.
    EXPECT_EQ(picture->pixelWidth(), 282);  // the screen's density
    EXPECT_EQ(again->segments(), 20u);
    // The pen's lower left corner sits on the last point.
    EXPECT_EQ(again->penView().frame().origin.x, 95);

    const std::string golden = std::string(VOICE_GOLDEN) + "/curve.png";
    const char* update = std::getenv("CORVANE_UPDATE_GOLDEN");
    // Update mode writes the picture and then goes on to the comparison, so the new file is read
    // back and checked as well.
    if (update && std::string(update) == "1") {
        auto png = platform::imagePNGRepresentation(*picture);
        ASSERT_TRUE(png);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before it is read below.
        std::ofstream(golden, std::ios::binary).write((const char*)png->data(), (std::streamsize)png->size());
    }
    auto expected = platform::Image::fromFile(golden);
    // A golden file that is absent or cannot be read fails here, with its path in the message.
    ASSERT_TRUE(expected) << golden;
    // Both sizes must agree before the loop, because it indexes the two pixel arrays with one
    // counter.
    ASSERT_EQ(expected->pixelWidth(), picture->pixelWidth());
    ASSERT_EQ(expected->pixelHeight(), picture->pixelHeight());
    // Holds the largest difference found in any single channel. Up to 2 out of 255 is accepted, so
    // 200 against 202 passes and 200 against 203 fails.
    int worst = 0;
    for (size_t i = 0; i < picture->pixels().size(); ++i)
        worst = std::max(worst, std::abs((int)picture->pixels()[i] - (int)expected->pixels()[i]));
    // Written before the check below reports the failure, so the picture its message names is
    // already there to look at.
    if (worst > 2) {
        auto png = platform::imagePNGRepresentation(*picture);
        if (png)
            std::ofstream("curve.actual.png", std::ios::binary)
                .write((const char*)png->data(), (std::streamsize)png->size());
    }
    EXPECT_LE(worst, 2) << "the curve differs from " << golden << "; the drawn one is curve.actual.png";
}

}  // namespace
}  // namespace voicetest
