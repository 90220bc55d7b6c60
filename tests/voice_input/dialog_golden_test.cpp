// The dialog as a person sees it, in its main states, against golden
// pictures: listening with the level meter, getting the result with the
// curve, an error with its icon, and the tips panel's first frame.
// CORVANE_UPDATE_GOLDEN=1 writes the goldens; a mismatch writes the picture
// drawn beside the golden one (NAME.actual.png) so the two can be compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/ui/bitmap_context.h"
#include "platform/ui/graphics_context.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/table_view.h"
#include "platform/ui/ui_driver.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "speech/Source/ASR/vox_recognize_dialog.h"
#include "speech/Source/Common/Advertise/advertise.h"
#include "tests/voice_input/voice_fixture.h"
#include "tests/support/builtin_text_metric.h"
#include "tests/support/golden.h"

namespace voicetest {
namespace {

// The tree below `root` drawn into pixels at `scale` on a transparent ground:
// backgrounds, then what each view's display recorded (images stretched into
// their rectangles, filled rectangles, lines). There are no glyphs here: a
// text is a bar of its colour across the middle of its line, so where a text
// stands and how long it is still show. Views hidden or fully transparent are
// left out with their trees; nothing is clipped.
void drawView(const std::shared_ptr<platform::View>& view, const platform::View& root, platform::BitmapContext& out) {
    if (view->isHidden() || view->alpha() < 0.01) return;
    view->layoutIfNeeded();
    view->setNeedsDisplay();
    view->displayIfNeeded();
    auto place = [&](const platform::Rect& r) { return view->convertRectToView(r, &root); };
    if (view->backgroundColor()) out.fillRect(place(view->bounds()), *view->backgroundColor());
    for (const auto& op : view->lastDrawing().operations()) {
        switch (op.kind) {
            case platform::DrawOp::Kind::FillRect: out.fillRect(place(op.rect), op.color); break;
            case platform::DrawOp::Kind::Image:
                if (op.image) out.drawImage(*op.image, place(op.rect));
                break;
            case platform::DrawOp::Kind::Text: {
                platform::Rect bar = op.rect;
                bar.origin.y += bar.size.height * 0.3;
                bar.size.height *= 0.4;
                out.fillRect(place(bar), op.color);
                break;
            }
            case platform::DrawOp::Kind::Line: {
                const platform::Point a = op.from, b = op.to;
                platform::Rect line{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
                if (line.size.width < 1) line.size.width = 1;
                if (line.size.height < 1) line.size.height = 1;
                out.fillRect(place(line), op.color);
                break;
            }
            case platform::DrawOp::Kind::StrokeRect: {
                const platform::Rect r = op.rect;
                for (const platform::Rect& edge :
                     {platform::Rect{r.origin.x, r.origin.y, r.size.width, 1},
                      platform::Rect{r.origin.x, r.origin.y + r.size.height - 1, r.size.width, 1},
                      platform::Rect{r.origin.x, r.origin.y, 1, r.size.height},
                      platform::Rect{r.origin.x + r.size.width - 1, r.origin.y, 1, r.size.height}})
                    out.fillRect(place(edge), op.color);
                break;
            }
        }
    }
    for (const auto& child : view->subviews()) drawView(child, root, out);
}

std::shared_ptr<platform::Image> drawTree(const std::shared_ptr<platform::View>& root, double scale = 2) {
    platform::BitmapContext out(root->bounds().size, scale);
    drawView(root, *root, out);
    return std::move(out).takeImage();
}

void expectGolden(const platform::Image& drawn, const std::string& name) {
    testsupport::expectGolden(drawn, VOICE_GOLDEN, name);
}

class DialogGoldenTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        scoped_ = std::make_unique<platform::ScopedClock>(clock_);
        dialog_ = VoxRecognizeControlImp::create({0, 0, 282, 210}, initParam());
        dialog_->setHidden(false);
        // The tips line and the sentence with its link, as a session shows them.
        dialog_->advertiseControl().addAdvertiseItem("请保持语气平稳、语速适中");
        dialog_->advertiseControl().start();
        dialog_->regulateControl().setLinksArray({{"核心技术由Vox提供", "Vox", "http://help.example/"}});
    }
    void TearDown() override {
        dialog_->advertiseControl().stop();
        dialog_.reset();
        platform::RunLoop::main().runFor(platform::Duration::zero());
        scoped_.reset();
        VoiceTest::TearDown();
    }
    // What the recognizer reports reaches the dialog through the main loop.
    void report(int state) {
        dialog_->onVoxRecognizerState(state);
        platform::RunLoop::main().runFor(platform::Duration::zero());
    }

    platform::ManualClock clock_;
    std::unique_ptr<platform::ScopedClock> scoped_;
    std::shared_ptr<VoxRecognizeControlImp> dialog_;
};

// Views made with their parent know it: they are placed, hidden and found
// through it (the sentence with its link stood at the dialog's top edge, the
// level meter at its corner, and a hidden state's title counted as visible).
TEST_F(DialogGoldenTest, EveryPartKnowsItsSuperview) {
    report(VRRecordingState);
    dialog_->onVoxRecognizerASREndState(101);
    platform::RunLoop::main().runFor(platform::Duration::zero());
    size_t checked = 0;
    platform::forEachView(dialog_, [&](const std::shared_ptr<platform::View>& v) {
        for (const auto& child : v->subviews()) {
            EXPECT_EQ(child->superview(), v) << child->className() << " in " << v->className();
            ++checked;
        }
    });
    EXPECT_GT(checked, 30u);
    // The listening view is hidden now, and so is its title.
    std::shared_ptr<platform::Label> listeningTitle;
    platform::forEachView(dialog_, [&](const std::shared_ptr<platform::View>& v) {
        auto label = std::dynamic_pointer_cast<platform::Label>(v);
        if (label && label->text() == "请说出内容") listeningTitle = label;
    });
    ASSERT_TRUE(listeningTitle);
    EXPECT_TRUE(listeningTitle->isEffectivelyHidden());
    const platform::Rect sentence = dialog_->regulateControl().subviews()[0]->convertRectToView(
        dialog_->regulateControl().subviews()[0]->bounds(), dialog_.get());
    EXPECT_GT(sentence.origin.y, 100);
}

TEST_F(DialogGoldenTest, ListeningWithTheLevelMeter) {
    report(VRRecordingState);
    auto* recording = dynamic_cast<VoxRecognizeControlRecordingState*>(dialog_->currentState());
    ASSERT_TRUE(recording);
    recording->meter().setVolume(45);
    expectGolden(*drawTree(dialog_), "dialog_listening");
}

TEST_F(DialogGoldenTest, GettingTheResultWithTheCurve) {
    report(VRRecordStopState);
    auto* waiting = dynamic_cast<VoxRecognizeControlWaittingResultState*>(dialog_->currentState());
    ASSERT_TRUE(waiting && waiting->curve());
    // The curve's heights from a fixed sequence; eight segments drawn by its timer.
    uint32_t seed = 777;
    waiting->curve()->setRandomSource([&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 1) & 0x7fffffffu;
    });
    for (int i = 0; i < 8; ++i) {
        clock_.advance(platform::fromSeconds(0.1));
        platform::RunLoop::main().runFor(platform::Duration::zero());
    }
    EXPECT_EQ(waiting->curve()->segments(), 8u);
    expectGolden(*drawTree(dialog_), "dialog_getting_result");
}

// The dialog a screen shows over its list while the text lands in the
// list's search field: the live filter's (blank) results come in under it,
// and the snapshot shows the dialog whole over them.
TEST_F(DialogGoldenTest, GettingTheResultOverTheLiveFilterOfTheList) {
    // Texts measured and drawn with the built-in metric and pixel font, the same on every machine.
    testsupport::BuiltinTextMetric metric;
    auto window = std::make_shared<platform::Window>();
    window->setBackgroundColor(platform::Color::white());
    window->makeKeyAndVisible();
    auto screen = std::make_shared<platform::ViewController>();
    window->setRootViewController(screen);
    auto host = screen->view();
    host->setBackgroundColor(platform::Color::white());
    auto list = std::make_shared<platform::TableView>(host->bounds());
    auto bar = std::make_shared<platform::SearchBar>(platform::Rect{0, 0, 320, 46});
    bar->setPlaceholder("输入名称");
    list->setTableHeaderView(bar);
    host->addSubview(list);
    auto search = platform::SearchDisplayController::create(bar, screen);
    dialog_->setFrame({20, 70, 282, 210});
    host->addSubview(dialog_);
    report(VRRecordStopState);
    platform::UIDriver driver(window);
    driver.settle();

    bar->setText("附近的咖啡");
    ASSERT_TRUE(bar->becomeFirstResponder());
    driver.settle();
    ASSERT_TRUE(search->searchResultsTableView()->window()) << "the live filter shows its results";
    for (const auto& e : platform::undrawnElements(window, 2)) ADD_FAILURE() << "not drawn: " << e.line;
    const auto picture = platform::renderSnapshot(window, 2);
    ASSERT_TRUE(picture);
    expectGolden(*picture, "dialog_over_live_filter");
}

TEST_F(DialogGoldenTest, AnErrorWithItsIcon) {
    dialog_->onVoxRecognizerASREndState(101);
    platform::RunLoop::main().runFor(platform::Duration::zero());
    ASSERT_TRUE(dialog_->currentState());
    EXPECT_EQ(dialog_->currentState()->title(), "出错");
    expectGolden(*drawTree(dialog_), "dialog_error");
}

TEST_F(DialogGoldenTest, TheTipsPanelsFirstFrame) {
    // The panel of the waiting view, playing the bundle's tips animation fitted in.
    std::string path = platform::Bundle::main().pathForResource("2011-08-17-10-53-49", "gif", "voice");
    ASSERT_FALSE(path.empty());
    auto panel = std::make_shared<GifAdversiteControl>(platform::Rect{0, 0, 141, 67});
    panel->setAnimationImage({"http://help.example/", path});
    ASSERT_TRUE(panel->imageView());
    EXPECT_EQ(panel->imageView()->animationFrame(), 0u);
    expectGolden(*drawTree(panel), "tips_first_frame");
}

}  // namespace
}  // namespace voicetest
