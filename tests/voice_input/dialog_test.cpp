// The voice-input dialog as a screen embeds it: the views it shows for each
// state, what the host hears and when, the error view and its buttons, the
// widgets and the tips line.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/ui/button.h"
#include "speech/Source/vox_recognize_control_dialog.h"
#include "tests/voice_input/voice_fixture.h"

namespace voicetest {
namespace {

// Drives the voice-input dialog as its host screen would, then checks two of its widgets alone. A
// dialog test sets up scripted answers or network flags, starts a dialog, waits for the title of
// the visible state view, taps buttons by their title and compares what the delegate recorded. The
// Host is one per test and its lists sit behind a mutex, so the waits poll endCount() while
// callbacks may still be adding to them. The widget tests need no session: they call the level
// meter and the curve directly, the curve on a manual clock.
struct Host : VoxRecognizeControlDelegate {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<int> ends;
    // Runs parallel to ends: entry i tells whether the dialog was already hidden when end code i
    // arrived, which a check after the session could not show.
    std::vector<bool> hiddenAtEnd;
    void onResult(VoxRecognizeControl&, const platform::Value& r) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Keeps the first entry of a result only, so each call adds exactly one name.
        names.push_back(r.at(0)["NAME"].asString());
    }
    void onRecognizeEnd(VoxRecognizeControl& control, int code) override {
        std::lock_guard<std::mutex> lock(mutex);
        ends.push_back(code);
        hiddenAtEnd.push_back(control.isHidden());
    }
    size_t endCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return ends.size();
    }
};

class DialogTest : public VoiceTest {
protected:
    std::shared_ptr<VoxRecognizeControlDialog> make(const std::string& param = "") {
        // An empty param stands for the fixture's initParam(). Only the origin is given here; the
        // dialog brings its own size of 282 by 210.
        auto d = VoxRecognizeControlDialog::create({20, 70}, param.empty() ? initParam() : param);
        d->setEngine("sms", "", "");
        d->setSampleRate(16000);
        d->setDelegate(host_);
        return d;
    }
    // The visible state view's title ("" when none shows).
    std::string shownTitle(VoxRecognizeControlDialog& d) {
        // The controller has no current state once a session is over, so the pointer is tested
        // before the title is read.
        auto* state = d.controller().currentState();
        return state && !state->isHidden() ? state->title() : "";
    }
    bool tap(const std::shared_ptr<platform::View>& root, const std::string& title) {
        std::shared_ptr<platform::Button> found;
        platform::forEachView(root, [&](const std::shared_ptr<platform::View>& v) {
            auto b = std::dynamic_pointer_cast<platform::Button>(v);
            // Titles repeat between state views ("取消" is on the listening view and on the error
            // view), so a button hidden by itself or through a parent must not match.
            if (b && b->currentTitle() == title && !b->isEffectivelyHidden() && b->isEnabled()) found = b;
        });
        // Sent after the walk is over, because the action may change the view tree that
        // forEachView goes through.
        if (found) found->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
        return found != nullptr;
    }
    // Turns the run loop until the title shows; false means that 30 seconds passed without it.
    bool runUntilTitle(VoxRecognizeControlDialog& d, const std::string& title) {
        return platform::runUntil([&] { return shownTitle(d) == title; }, platform::fromSeconds(30));
    }
    std::shared_ptr<Host> host_ = std::make_shared<Host>();
};

TEST_F(DialogTest, ASessionShowsItsStatesAndEndsHidden) {
    answerWith({wordLine("附近")});
    auto d = make();
    EXPECT_TRUE(d->isHidden());
    EXPECT_EQ(d->frame(), (platform::Rect{20, 70, 282, 210}));
    ASSERT_TRUE(d->start());
    EXPECT_FALSE(d->isHidden());
    ASSERT_TRUE(runUntilTitle(*d, "请说出内容"));
    EXPECT_FALSE(d->start());  // already showing a session
    // The listening title does not prove that the engine's session has begun, so the audio waits
    // for isSession().
    ASSERT_TRUE(platform::runUntil([&] { return d->controller().recognizer().imp().clientEngine().isSession(); },
                                   platform::fromSeconds(30)));
    auto samples = samplesOf("utterance_16k.raw");
    // The samples go straight into the recorder's queue, in place of sound from a microphone.
    d->controller().recognizer().imp().recorder().queue()->feed(samples.data(), samples.size());
    ASSERT_TRUE(tap(d, "说完了"));
    // The state changes once the recorder has stopped, which on a busy machine can take a turn of the
    // run loop: wait for it.
    EXPECT_TRUE(runUntilTitle(*d, "正在获取结果"));
    ASSERT_TRUE(platform::runUntil([&] { return host_->endCount() == 1; }, platform::fromSeconds(30)));
    EXPECT_EQ(host_->names, (std::vector<std::string>{"附近"}));
    EXPECT_EQ(host_->ends, (std::vector<int>{0}));
    // The dialog hides first and calls the host afterwards, so a host may show something else from
    // within the callback.
    EXPECT_EQ(host_->hiddenAtEnd, (std::vector<bool>{true}));
    EXPECT_EQ(d->controller().currentState(), nullptr);
    EXPECT_GT(d->getUpflow(), 0);  // the library's own count, after the session
}

TEST_F(DialogTest, AnErrorShowsItsViewUntilTheUserClosesIt) {
    auto d = make("server_url=http://127.0.0.1:1/index.htm");  // no app id
    ASSERT_TRUE(d->start());
    ASSERT_TRUE(runUntilTitle(*d, "出错"));
    auto* error = d->controller().currentState();
    EXPECT_EQ(error->message1(), "错误码:109");
    EXPECT_EQ(error->message2(), "错误原因:缺少应用程序ID");
    // One turn of the loop lets an end that is already queued be delivered, so the empty list
    // below means it is held back and not just late.
    platform::RunLoop::main().runFor(platform::Duration::zero());
    EXPECT_TRUE(host_->ends.empty());  // not before the user closes it
    EXPECT_FALSE(d->isHidden());
    ASSERT_TRUE(tap(d, "取消"));
    ASSERT_TRUE(platform::runUntil([&] { return host_->endCount() == 1; }, platform::fromSeconds(5)));
    EXPECT_EQ(host_->ends, (std::vector<int>{109}));
    EXPECT_TRUE(d->isHidden());
    EXPECT_EQ(VoxRecognizeControlDialog::getErrorDescription(102), "网络连接超时");
    EXPECT_EQ(VoxRecognizeControlDialog::getVersion(), "1.0.1017.1034");
}

TEST_F(DialogTest, SpeakingAgainFromTheErrorViewReportsOnlyTheNewSession) {
    answerWith({wordLine("x")});
    // Flags of 0 mean no network. start() still returns true, and the failure arrives as the error
    // view with code 101.
    reach_->setFlags("0.0.0.0", 0);
    auto d = make();
    ASSERT_TRUE(d->start());
    ASSERT_TRUE(runUntilTitle(*d, "出错"));
    EXPECT_EQ(d->controller().currentState()->message1(), "错误码:101");
    // The network has to be back before the tap, which starts the new session.
    reach_->setFlags("0.0.0.0", platform::kReachabilityReachable);
    ASSERT_TRUE(tap(d, "重新说话"));
    ASSERT_TRUE(runUntilTitle(*d, "请说出内容"));
    ASSERT_TRUE(tap(d, "取消"));
    ASSERT_TRUE(platform::runUntil([&] { return host_->endCount() == 1; }, platform::fromSeconds(30)));
    // The single 0 comes from the cancel; the 101 of the first attempt never reaches the host.
    EXPECT_EQ(host_->ends, (std::vector<int>{0}));
}

TEST_F(DialogTest, AnErrorThatComesAgainAfterSpeakingAgainIsShownAgain) {
    reach_->setFlags("0.0.0.0", 0);
    auto d = make();
    ASSERT_TRUE(d->start());
    ASSERT_TRUE(runUntilTitle(*d, "出错"));
    ASSERT_TRUE(tap(d, "重新说话"));  // still no network: the same error view again
    ASSERT_TRUE(runUntilTitle(*d, "出错"));
    EXPECT_EQ(d->controller().currentState()->message1(), "错误码:101");
    EXPECT_FALSE(d->start());  // the error view is up
    ASSERT_TRUE(tap(d, "取消"));
    ASSERT_TRUE(platform::runUntil([&] { return host_->endCount() == 1; }, platform::fromSeconds(5)));
    // Two failed attempts give one end call, made when the user closes the view.
    EXPECT_EQ(host_->ends, (std::vector<int>{101}));
    EXPECT_TRUE(d->isHidden());
    EXPECT_TRUE(d->start());  // and the dialog can be started again
}

TEST(DialogWidgetsTest, VolumeLevels) {
    VolumeControl meter({0, 0, 70, 60});
    // The inputs stand on both sides of each step: 5 and 6, 19 and 20, 39 and 40, 59 and 60. The
    // level goes from 1 at 19 straight to 3 at 20.
    struct Case {
        int input, level;
    } cases[] = {{5, 0}, {6, 1}, {19, 1}, {20, 3}, {39, 3}, {40, 4}, {59, 4}, {60, 5}, {79, 5}, {100, 5}};
    for (auto c : cases) {
        meter.setVolume(c.input);
        EXPECT_EQ(meter.level(), c.level) << c.input;
    }
}

TEST(DialogWidgetsTest, TheCurveWrapsAtTheRightEdgeAndRestartsAfterAStop) {
    // Clears what earlier tests left in the shared main loop before the manual clock takes over.
    platform::RunLoop::main().reset();
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    auto curve = std::make_shared<PaintCurveControl>(platform::Rect{0, 0, 141, 42});
    curve->start();
    // The extra 0.05 s ends the run between two ticks, so rounding cannot decide whether the 29th
    // tick counts. 29 ticks of 5 points each lead to x = 145.
    platform::RunLoop::main().runFor(platform::fromSeconds(2.9) + platform::fromSeconds(0.05));
    EXPECT_EQ(curve->segments(), 29u);  // x = 0, 5, ..., 140
    EXPECT_EQ(curve->xPosition(), 145u);
    // The 30th tick finds 145 beyond the width of 141 and starts over from the left.
    platform::RunLoop::main().runFor(platform::fromSeconds(0.1));
    EXPECT_EQ(curve->segments(), 1u);  // beyond the width: cleared, one segment at the left
    curve->stop();
    // Shorter than a tick: work left by stop() can run, but the next tick's time is not reached.
    platform::RunLoop::main().runFor(platform::fromSeconds(0.01));
    EXPECT_FALSE(curve->isAnimating());
    EXPECT_TRUE(curve->isHidden());
    EXPECT_EQ(curve->xPosition(), 5u);
    // Done while the manual clock is still in place, so nothing scheduled on it is left for the
    // next test.
    platform::RunLoop::main().reset();
}

}  // namespace
}  // namespace voicetest
