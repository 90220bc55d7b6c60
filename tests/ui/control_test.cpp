/*
 * Drives a button through touches on the window, events sent straight to it and taps by the
 * driver, and checks which actions run. A touch goes through the window to the button, which turns
 * it into control events; each event runs the actions registered for it. The tests observe this
 * through a list of event names or through counters. Where the driver refuses a tap, its failure
 * handler captures the message, and the unchanged counter shows that no press got through.
 */
#include <gtest/gtest.h>

#include "platform/ui/button.h"
#include "platform/ui/gesture_recognizer.h"
#include "platform/ui/label.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using ControlTest = UITest;

// Keeps the names in the order the events arrive, so one comparison checks both which events came
// and their sequence. The actions capture this, so the log must stay where it is and outlive the
// last event sent to the control. Cancel is watched too: a stray one would break the expected
// lists.
struct EventLog {
    std::vector<std::string> events;
    void watch(Control& c) {
        const std::pair<unsigned, const char*> names[] = {
            {ControlEventTouchDown, "down"},
            {ControlEventTouchUpInside, "up inside"},
            {ControlEventTouchUpOutside, "up outside"},
            {ControlEventTouchCancel, "cancel"},
            {ControlEventTouchDragExit, "exit"},
            {ControlEventTouchDragEnter, "enter"},
        };
        for (auto [ev, name] : names) {
            // A copy in a plain variable, since a lambda cannot capture a structured binding
            // before C++20.
            std::string n = name;
            c.addAction([this, n](Control&) { events.push_back(n); }, ev);
        }
    }
};

TEST_F(ControlTest, TouchesBecomeControlEvents) {
    auto b = Button::create(Button::Type::Custom, {10, 10, 100, 40});
    window_->addSubview(b);
    EventLog log;
    log.watch(*b);

    window_->beginTouch({20, 20});
    EXPECT_TRUE(b->isHighlighted());
    window_->endTouch({20, 20});
    EXPECT_FALSE(b->isHighlighted());
    EXPECT_EQ(log.events, (std::vector<std::string>{"down", "up inside"}));

    // Sliding off and lifting outside is no press; coming back is.
    log.events.clear();
    window_->beginTouch({20, 20});
    // The button spans y 10 to 50, so 200 is outside and 25 is inside again. Where the finger
    // lifts decides the last event.
    window_->moveTouch({20, 200});
    window_->moveTouch({20, 25});
    window_->moveTouch({20, 200});
    window_->endTouch({20, 200});
    EXPECT_EQ(log.events, (std::vector<std::string>{"down", "exit", "enter", "exit", "up outside"}));

    // A disabled button takes no touches at all.
    log.events.clear();
    b->setEnabled(false);
    window_->beginTouch({20, 20});
    window_->endTouch({20, 20});
    EXPECT_TRUE(log.events.empty());
}

TEST_F(ControlTest, TargetsAreNotRetained) {
    struct Screen {
        int taps = 0;
        void onTap(Control&) { ++taps; }
    };
    auto b = Button::create(Button::Type::Custom, {0, 0, 50, 50});
    window_->addSubview(b);
    auto screen = std::make_shared<Screen>();
    b->addTarget(screen, &Screen::onTap, ControlEventTouchUpInside);
    b->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_EQ(screen->taps, 1);
    // Taken before the reset: if the button held an owning reference, the screen would live on and
    // weak would not expire.
    std::weak_ptr<Screen> weak = screen;
    screen.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(b->hasActions(ControlEventTouchUpInside));
    b->sendActionsForControlEvents(ControlEventTouchUpInside);  // the gone target is skipped, no crash
}

TEST_F(ControlTest, ButtonStatesFallBackToNormal) {
    auto b = Button::create();
    b->setTitle("普通");
    b->setTitle("选中", ControlStateSelected);
    b->setTitleColor(Color::white());
    EXPECT_EQ(b->currentTitle(), "普通");
    // No title is set for the highlighted state, so the normal one shows.
    b->setHighlighted(true);
    EXPECT_EQ(b->currentTitle(), "普通");
    b->setSelected(true);
    EXPECT_EQ(b->currentTitle(), "选中");  // highlighted + selected falls back to selected
    // The colour was set without a state, and the selected state finds it by the same fallback.
    EXPECT_EQ(b->titleColorForState(ControlStateSelected), Color::white());
    EXPECT_EQ(b->imageForState(ControlStateNormal), nullptr);
}

TEST_F(ControlTest, DriverTapsThroughRealHitTesting) {
    auto b = Button::create(Button::Type::Custom, {10, 100, 100, 40});
    b->setTitle("登录");
    window_->addSubview(b);
    int taps = 0;
    b->addAction([&](Control&) { ++taps; }, ControlEventTouchUpInside);
    EXPECT_TRUE(driver_.tap(ViewQuery::byText("登录")));
    EXPECT_EQ(taps, 1);

    // A view on top would take the touch: the tap is refused with what covers
    // the button, as a person sees that it is hidden.
    std::string failure;
    driver_.setFailureHandler([&](const std::string& m) { failure = m; });
    // Spans y 90 to 150 over the full width, so it hides the whole button at 100 to 140.
    auto cover = std::make_shared<View>(Rect{0, 90, 320, 60});
    window_->addSubview(cover);
    auto overlay = Button::create(Button::Type::Custom, {0, 0, 320, 480});
    overlay->setAccessibilityLabel("帮助");
    // Added last, so it lies above the cover as well, and the message names it and not the plain
    // view.
    window_->addSubview(overlay);
    EXPECT_FALSE(driver_.tap(ViewQuery::byText("登录")));
    EXPECT_NE(failure.find("cannot tap the Button \"登录\": the Button \"帮助\" covers it"), std::string::npos)
        << failure;
    overlay->removeFromSuperview();
    EXPECT_FALSE(driver_.tap(b));
    EXPECT_NE(failure.find("the View covers it"), std::string::npos) << failure;
    EXPECT_EQ(taps, 1);
    cover->setUserInteractionEnabled(false);  // now touches fall through it
    EXPECT_TRUE(driver_.tap(b));
    EXPECT_EQ(taps, 2);

    // Finding needs exactly one visible match; failures carry the screen.
    auto twin = Button::create(Button::Type::Custom, {10, 300, 100, 40});
    twin->setTitle("登录");
    window_->addSubview(twin);
    EXPECT_FALSE(driver_.tap(ViewQuery::byText("登录")));
    EXPECT_NE(failure.find("2 visible views with text \"登录\""), std::string::npos);
    EXPECT_NE(failure.find("button \"登录\""), std::string::npos) << failure;
    // A hidden view does not count as a match, so the text is unique again.
    twin->setHidden(true);
    EXPECT_TRUE(driver_.tap(ViewQuery::byText("登录")));
    EXPECT_FALSE(driver_.tap(ViewQuery::byText("注册")));
    EXPECT_NE(failure.find("no visible view with text \"注册\""), std::string::npos);
}

TEST_F(ControlTest, ButtonKeepsItsTouchFromAncestorRecognisers) {
    auto panel = std::make_shared<View>(Rect{0, 0, 320, 480});
    window_->addSubview(panel);
    auto b = Button::create(Button::Type::Custom, {10, 10, 100, 40});
    panel->addSubview(b);
    int background = 0, button = 0;
    auto tap = std::make_shared<TapGestureRecognizer>();
    tap->addTarget([&](GestureRecognizer&) { ++background; });
    panel->addGestureRecognizer(tap);
    b->addAction([&](Control&) { ++button; }, ControlEventTouchUpInside);
    driver_.tap(b);
    driver_.tapAt({200, 300});
    // The second tap, at {200, 300}, misses the button and reaches only the panel. Had the
    // recogniser also taken the tap on the button, background would be 2.
    EXPECT_EQ(button, 1);
    EXPECT_EQ(background, 1);
}

}  // namespace
}  // namespace platform
