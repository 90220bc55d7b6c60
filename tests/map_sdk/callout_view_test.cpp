// Callouts: the bubble's width follows its text within its limits, the
// accessory variant budgets and places its views, the tip lands on the given
// point, a tap on the bubble or on what it carries reaches the delegate, and
// the bundle's bubble draws nothing but its tail below its body.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "tests/support/builtin_text_metric.h"
#include "map/sdk/annotation_view.h"
#include "map/sdk/callout_view.h"
#include "map/sdk/map_view_internal.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/ui_driver.h"
#include "platform/ui/window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace mapsdk::testing {
namespace {

struct Tapped : BubbleBaseViewDelegate {
    void onMoreButtonClicked() override { ++taps; }
    int taps = 0;
};

class CalloutViewTest : public testsupport::TempHomeTest {
protected:
    void SetUp() override {
        const std::string images = home_.file("bundle") + "/mapsdk.bundle/images/";
        std::filesystem::create_directories(images);
        for (const char* name : {"icon_bubble_middle_left", "icon_bubble_middle_left_highlighted",
                                 "icon_bubble_middle_right", "icon_bubble_middle_right_highlighted"}) {
            const auto image =
                platform::Image::fromPixels(20, 41, std::vector<uint8_t>(static_cast<size_t>(20 * 41 * 4), 200));
            const auto bytes = platform::imagePNGRepresentation(*image);
            ASSERT_TRUE(bytes);
            std::ofstream(images + name + ".png", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        }
        platform::Bundle::resetMain();
        platform::DeviceInfo info;
        info.screenScale = 1;
        platform::Device::setInfo(info);
    }
    void TearDown() override {
        // A window made key stays among the application's windows.
        platform::Application::resetForTesting();
        platform::Device::reset();
        platform::Bundle::resetMain();
    }
    testsupport::ScopedEnv env_{"CORVANE_BUNDLE", home_.file("bundle")};
};

// Titles in the 15-point font advance 7.5 points a character and stand 18
// points high; details in 13 points advance 6.5 and stand 16 high.
TEST_F(CalloutViewTest, TheBubbleWidthFollowsTheTextWithinItsLimits) {
    struct Case {
        std::string title;
        std::optional<std::string> detail;
        double bubble, labelWidth, titleY;
    };
    // Widths worked out by hand with the built-in metric.
    testsupport::BuiltinTextMetric metric;
    const Case cases[] = {
        {"abcd", std::nullopt, 86, 76, 11},                         // 30 points: raised to the minimum, centred in 41
        {std::string(54, 'a'), std::nullopt, 300, 290, 11},         // 405 points: the maximum
        {std::string(20, 'a'), std::string(30, 'b'), 205, 195, 3},  // the wider detail decides
    };
    for (const auto& c : cases) {
        auto view = std::make_shared<BubbleBaseView>();
        view->setFrame({7, 8, 0, 0});
        view->setText(c.title, c.detail);
        const auto& button = *view->bubbleButton();
        EXPECT_EQ(view->frame(), (platform::Rect{7, 8, c.bubble, 41})) << c.title;
        EXPECT_EQ(button.frame(), (platform::Rect{0, 0, c.bubble, 41}));
        EXPECT_EQ(button.label()->frame(), (platform::Rect{5, c.titleY, c.labelWidth, 18}));
        EXPECT_EQ(button.label()->text(), c.title);
        EXPECT_EQ(button.detailLabel()->isHidden(), !c.detail);
        if (c.detail) {
            EXPECT_EQ(button.detailLabel()->frame(), (platform::Rect{5, 21, c.labelWidth, 16}));
        }
        const double half = std::floor(c.bubble / 2);
        EXPECT_EQ(button.leftImage()->frame(), (platform::Rect{0, 0, half, 41}));
        EXPECT_EQ(button.rightImage()->frame(), (platform::Rect{half, 0, c.bubble - half, 41}));
    }
}

TEST_F(CalloutViewTest, TheTipLandsOnThePoint) {
    auto view = std::make_shared<BubbleBaseView>();
    view->setFrame({0, 0, 87, 41});
    view->showAtPoint({100, 200});
    EXPECT_EQ(view->frame(), (platform::Rect{57, 159, 87, 41}));
}

TEST_F(CalloutViewTest, ATapOnTheBubbleReachesTheDelegateAndHighlightsBothHalves) {
    auto view = std::make_shared<BubbleBaseView>();
    view->bubbleButton()->sendActionsForControlEvents(platform::ControlEventTouchUpInside);  // no delegate
    auto delegate = std::make_shared<Tapped>();
    view->setDelegate(delegate);
    view->bubbleButton()->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
    EXPECT_EQ(delegate->taps, 1);
    view->bubbleButton()->setHighlighted(true);
    EXPECT_TRUE(view->bubbleButton()->leftImage()->isHighlighted());
    EXPECT_TRUE(view->bubbleButton()->rightImage()->isHighlighted());

    // A button kept beyond its callout calls nobody.
    auto button = view->bubbleButton();
    view.reset();
    button->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
    EXPECT_EQ(delegate->taps, 1);
}

TEST_F(CalloutViewTest, AccessoryViewsShareTheWidthBudgetAndSitInsideTheBubble) {
    auto right = std::make_shared<platform::View>(platform::Rect{0, 0, 25, 21});
    auto onlyRight = std::make_shared<ActionBubbleView>(nullptr, right);
    EXPECT_EQ(onlyRight->leftViewRightViewWidth(), 25);
    onlyRight->setText(std::string(54, 'a'), std::nullopt);
    EXPECT_EQ(onlyRight->bubbleButton()->maxWidth(), 300 - 25 - 28);
    EXPECT_EQ(onlyRight->frame().size, (platform::Size{247 + 28, 41}));
    EXPECT_EQ(right->frame().origin, (platform::Point{247 - 3, 10}));

    auto left = std::make_shared<platform::View>(platform::Rect{0, 0, 40.5, 30});
    auto both =
        std::make_shared<ActionBubbleView>(left, std::make_shared<platform::View>(platform::Rect{0, 0, 20, 20}));
    EXPECT_EQ(both->leftViewRightViewWidth(), 60);
    both->setText("abcd", std::nullopt);
    const auto& button = *both->bubbleButton();
    // Left: min(32, 40.5) + 3 = 35; right: 20 + 3 = 23; the bubble 86.
    EXPECT_EQ(both->frame().size, (platform::Size{35 + 86 + 23, 41}));
    EXPECT_EQ(left->frame().origin, (platform::Point{6, 5}));
    EXPECT_EQ(button.frame().size.width, 144) << "the bubble spans the whole callout";
    EXPECT_EQ(button.label()->frame().origin.x, 5 + 35) << "the text moves past the left view";

    // Placed on a map, every part knows what holds it (taps and the outline go up that way),
    // and the accessories lie above the bubble.
    auto map = std::make_shared<platform::View>(platform::Rect{0, 0, 320, 480});
    map->addSubview(both);
    EXPECT_EQ(button.superview(), both);
    EXPECT_EQ(left->superview(), both);
    for (const auto& part : std::vector<std::shared_ptr<platform::View>>{button.leftImage(), button.rightImage(),
                                                                         button.label(), button.detailLabel()})
        EXPECT_EQ(part->superview().get(), &button);
    EXPECT_EQ(both->subviews().front(), both->bubbleButton());

    both->removeFromSuperview();
    both.reset();
    EXPECT_EQ(left->superview(), nullptr);
}

// The detail button is drawn over the bubble, so a finger lands on it: the
// outline numbers it, `tap 详情` reaches it and the delegate hears the
// callout's tap. The shop picker sets its button to take no touches of its
// own (on the phone they fell through to the bubble under it): the same.
TEST_F(CalloutViewTest, TheDetailButtonOverTheBubbleTakesTheTapAsTheCallouts) {
    testsupport::BuiltinTextMetric metric;
    RegisterMapOutline();
    for (const bool ownTouches : {true, false}) {
        SCOPED_TRACE(ownTouches ? "the button takes touches" : "the button set to take none");
        auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, 320, 200});
        window->makeKeyAndVisible();
        auto detail = platform::Button::create(platform::Button::Type::DetailDisclosure, {0, 0, 29, 31});
        detail->setUserInteractionEnabled(ownTouches);
        auto callout = std::make_shared<ActionBubbleView>(nullptr, detail);
        auto delegate = std::make_shared<Tapped>();
        callout->setDelegate(delegate);
        callout->setText("外婆家", std::nullopt);
        callout->showAtPoint({160, 120});
        window->addSubview(callout);
        platform::UIDriver driver(window);

        const std::string shown = driver.describe();
        EXPECT_NE(shown.find("@1 callout \"外婆家\"\n  @2 button \"详情\"\n"), std::string::npos) << shown;
        const std::string tapped = driver.runCommand("tap 详情");
        EXPECT_EQ(delegate->taps, 1) << tapped;
        // The bubble beside it is still the callout's.
        const int before = delegate->taps;
        driver.runCommand("tap @1");
        EXPECT_EQ(delegate->taps, before + 1);
        platform::Application::resetForTesting();
    }
}

// The bubble's artwork as the bundle has it, over a plain colour: the row at
// the bottom of the callout shows that colour everywhere but under the tail
// (no line across the callout's width), and where the tail joins the body
// it is filled (the body's bottom edge is not drawn across it).
TEST_F(CalloutViewTest, TheBundleBubbleDrawsNothingButItsTailBelowItsBody) {
    testsupport::ScopedEnv bundle{"CORVANE_BUNDLE", MAP_SDK_BUNDLE};
    const std::array<std::uint8_t, 3> ground{236, 232, 224};
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        platform::DeviceInfo info;
        info.screenScale = scale;
        platform::Device::setInfo(info);
        platform::Bundle::resetMain();
        auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, 200, 100});
        window->setBackgroundColor(platform::Color::rgba(ground[0] / 255.0, ground[1] / 255.0, ground[2] / 255.0, 1));
        window->makeKeyAndVisible();
        auto callout = std::make_shared<ActionBubbleView>(nullptr, nullptr);
        callout->setText("外婆家", std::nullopt);
        const platform::Point tip{100, 90};
        callout->showAtPoint(tip);
        window->addSubview(callout);
        platform::UIDriver(window).settle();
        const auto picture = platform::renderSnapshot(window, scale);
        ASSERT_TRUE(picture);
        const auto pixel = [&](double x, int row) {
            const std::size_t at =
                (static_cast<std::size_t>(row) * picture->pixelWidth() + static_cast<std::size_t>(x * scale)) * 4;
            return std::array<std::uint8_t, 3>{picture->pixels()[at], picture->pixels()[at + 1],
                                               picture->pixels()[at + 2]};
        };
        const platform::Rect f = callout->frame();
        const int bottom = static_cast<int>(f.maxY() * scale) - 1;
        ASSERT_GT(f.width(), 80);
        int lined = 0;
        for (double x = f.minX() + 1; x < f.maxX() - 1; x += 1)
            if (std::abs(x - tip.x) > 6 && pixel(x, bottom) != ground) ++lined;
        EXPECT_EQ(lined, 0) << "points of the callout's bottom row drawn over, outside its tail";
        // The body ends 33 points down; the tail's middle there is white fill.
        const int join = static_cast<int>((f.minY() + 33) * scale);
        for (int row : {join - 1, join}) {
            const auto c = pixel(tip.x, row);
            EXPECT_GT(std::min({c[0], c[1], c[2]}), 240) << "row " << row << " at the tail's middle";
        }
        platform::Application::resetForTesting();
    }
}

}  // namespace
}  // namespace mapsdk::testing
