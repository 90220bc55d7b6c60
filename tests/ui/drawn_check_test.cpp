// The check of a snapshot against the outline: an element the outline lists
// whose place in the snapshot shows nothing of it is named, whatever draws
// around it; the driver's "drawn" action fails on it.

#include <gtest/gtest.h>

#include <functional>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/table_view.h"
#include "platform/ui/snapshot.h"
#include "ui_fixture.h"

namespace platform {
namespace {

using DrawnCheckTest = UITest;

std::shared_ptr<Label> label(Rect r, const std::string& text, Color colour) {
    auto l = std::make_shared<Label>(r);
    l->setText(text);
    l->setTextColor(colour);
    l->setBackgroundColor(Color::clear());
    return l;
}

std::vector<std::string> lines(const std::vector<UndrawnElement>& blank) {
    std::vector<std::string> out;
    for (const auto& e : blank) out.push_back(e.line);
    return out;
}

TEST_F(DrawnCheckTest, ElementsThatShowNothingWhereTheyStandAreNamed) {
    window_->setBackgroundColor(Color::white());
    auto grey = std::make_shared<View>(Rect{0, 100, 320, 200});
    grey->setBackgroundColor(Color::rgba(0.9, 0.9, 0.9));
    window_->addSubview(grey);
    grey->addSubview(label({10, 10, 200, 20}, "shown", Color::black()));
    // Text in the colour of what lies behind it.
    grey->addSubview(label({10, 40, 200, 20}, "grey on grey", Color::rgba(0.9, 0.9, 0.9)));
    // A white box on the grey shows, though it is one colour.
    auto box = Button::create(Button::Type::Custom, {10, 70, 50, 20});
    box->setBackgroundColor(Color::white());
    box->setAccessibilityLabel("box");
    grey->addSubview(box);
    // A button without title or picture over a text is seen through; over
    // nothing it shows nothing.
    auto overText = Button::create(Button::Type::Custom, {10, 10, 200, 20});
    overText->setAccessibilityLabel("over the text");
    grey->addSubview(overText);
    auto overNothing = Button::create(Button::Type::Custom, {10, 150, 100, 30});
    overNothing->setAccessibilityLabel("over nothing");
    grey->addSubview(overNothing);
    // A text covered by an opaque view over it that shows something of its
    // own there (a panel with its text): the snapshot is right.
    grey->addSubview(label({220, 10, 90, 20}, "covered", Color::black()));
    auto cover = std::make_shared<View>(Rect{215, 5, 100, 30});
    cover->setBackgroundColor(Color::white());
    cover->addSubview(label({5, 5, 90, 20}, "panel", Color::black()));
    grey->addSubview(cover);
    // A text whose label the clipping view cuts to its blank top margin.
    auto clip = std::make_shared<View>(Rect{220, 100, 90, 3});
    clip->setClipsToBounds(true);
    clip->addSubview(label({0, 0, 90, 30}, "cut", Color::black()));
    grey->addSubview(clip);
    driver_.settle();

    const auto blank = undrawnElements(window_, 2);
    EXPECT_EQ(lines(blank), (std::vector<std::string>{"\"grey on grey\"", "@3 button \"over nothing\""}));
    ASSERT_EQ(blank.size(), 2u);
    EXPECT_EQ(blank[0].frame, (Rect{10, 140, 200, 20}));
    EXPECT_EQ(blank[1].frame, (Rect{10, 250, 100, 30}));
}

std::shared_ptr<Button> titled(Rect r, const std::string& title) {
    auto b = Button::create(Button::Type::Custom, r);
    b->setTitle(title);
    b->setTitleColor(Color::white());
    b->setBackgroundColor(Color::rgba(0.2, 0.3, 0.6));
    return b;
}

// What the outline tells and the picture contradicts: a clear layer that
// takes the taps for the controls under it, a blank view over what the
// outline lists, a control the screen's edge cuts.
TEST_F(DrawnCheckTest, WhatThePictureContradictsIsNamedWithItsReason) {
    using Why = UndrawnElement::Why;
    struct Case {
        const char* what;
        std::function<void(Window&)> build;
        std::vector<std::pair<std::string, Why>> named;
    };
    const std::vector<Case> cases = {
        {"a clear layer over the controls",
         [](Window& w) {
             w.addSubview(titled({10, 400, 100, 40}, "更多"));
             auto help = Button::create(Button::Type::Custom, {0, 0, 320, 480});
             help->setAccessibilityLabel("帮助");
             w.addSubview(help);
         },
         {{"@1 button \"帮助\"", Why::SeenThrough}}},
        {"a dark layer over the controls",
         [](Window& w) {
             w.addSubview(titled({10, 400, 100, 40}, "更多"));
             auto help = Button::create(Button::Type::Custom, {0, 0, 320, 480});
             help->setBackgroundColor(Color::rgba(0, 0, 0, 0.5));
             help->setAccessibilityLabel("帮助");
             w.addSubview(help);
         },
         {}},
        {"a clear button over a picture and a text of its own",
         [](Window& w) {
             w.addSubview(label({10, 10, 200, 20}, "楼外楼", Color::black()));
             auto card = Button::create(Button::Type::Custom, {0, 0, 320, 40});
             card->setAccessibilityLabel("card");
             w.addSubview(card);
         },
         {}},
        // The outline leaves out the dialog's text, wholly under the list.
        {"a blank list over a dialog",
         [](Window& w) {
             auto dialog = std::make_shared<View>(Rect{20, 100, 280, 200});
             dialog->setBackgroundColor(Color::rgba(0.2, 0.2, 0.25));
             dialog->addSubview(label({10, 10, 260, 20}, "正在获取结果", Color::white()));
             w.addSubview(dialog);
             auto list = std::make_shared<TableView>(Rect{0, 60, 320, 420});
             list->setBackgroundColor(Color::white());
             w.addSubview(list);
         },
         {}},
        {"a list's rows under a blank list over it",
         [](Window& w) {
             auto list = std::make_shared<ScrollView>(Rect{0, 60, 320, 420});
             list->addSubview(label({10, 10, 260, 20}, "楼外楼", Color::black()));
             w.addSubview(list);
             auto results = std::make_shared<TableView>(Rect{0, 60, 320, 420});
             results->setBackgroundColor(Color::white());
             w.addSubview(results);
         },
         {}},
        {"controls at and past the screen's edge",
         [](Window& w) {
             w.addSubview(titled({250, 100, 100, 40}, "cut"));
             w.addSubview(titled({210, 150, 100, 40}, "whole"));
             // Cut by a view's edge inside the screen: the view is what ends there.
             auto strip = std::make_shared<View>(Rect{0, 200, 200, 50});
             strip->setClipsToBounds(true);
             strip->addSubview(titled({150, 5, 100, 40}, "in its strip"));
             w.addSubview(strip);
             // A list's last row cut at the screen's bottom scrolls into view.
             auto list = std::make_shared<TableView>(Rect{0, 300, 320, 180});
             list->addSubview(titled({0, 160, 320, 44}, "row"));
             w.addSubview(list);
         },
         {{"@1 button \"cut\"", Why::Cut}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& v : std::vector<std::shared_ptr<View>>(window_->subviews())) v->removeFromSuperview();
        window_->setBackgroundColor(Color::white());
        c.build(*window_);
        driver_.settle();
        std::vector<std::pair<std::string, Why>> named;
        for (const auto& e : undrawnElements(window_, 2)) named.emplace_back(e.line, e.why);
        EXPECT_EQ(named, c.named) << driver_.describe();
    }
}

// Adds a subview before a shared pointer holds it: the subview never learns
// its superview, so the display pass never draws it.
class BuiltTooEarly : public View {
public:
    BuiltTooEarly() : View(Rect{0, 0, 320, 40}) { addSubview(label({10, 10, 200, 20}, "too early", Color::black())); }
};

TEST_F(DrawnCheckTest, AnElementItsSuperviewDoesNotHoldIsNamed) {
    window_->setBackgroundColor(Color::white());
    auto row = std::make_shared<BuiltTooEarly>();
    window_->addSubview(row);
    driver_.settle();
    ASSERT_NE(driver_.describe().find("\"too early\""), std::string::npos) << "the outline lists it";
    const auto blank = undrawnElements(window_, 2);
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0].line, "\"too early\"");
    EXPECT_TRUE(blank[0].detached());
}

TEST_F(DrawnCheckTest, TheDrawnActionFailsNamingTheBlankElementsButThoseItLeavesOut) {
    window_->setBackgroundColor(Color::white());
    window_->addSubview(label({10, 10, 200, 20}, "white", Color::white()));
    window_->addSubview(label({10, 40, 200, 20}, "black", Color::black()));
    std::string failure;
    driver_.setFailureHandler([&](const std::string& m) { failure = m; });
    driver_.runCommand("drawn");
    EXPECT_NE(failure.find("drawn: the snapshot shows nothing of what the outline lists here:\n  \"white\" at 10,10 "
                           "200x20\n"),
              std::string::npos)
        << failure;
    EXPECT_EQ(failure.find("\"black\" at"), std::string::npos) << failure;
    failure.clear();
    // The outline comes back when the action passes.
    EXPECT_NE(driver_.runCommand("drawn except white").find("\"black\""), std::string::npos);
    EXPECT_EQ(failure, "");
    for (const char* wrong : {"drawn white", "drawn except", "drawn \"except\" white", "drawn except \"white"}) {
        failure.clear();
        driver_.runCommand(wrong);
        EXPECT_NE(failure.find("drawn: "), std::string::npos) << wrong;
    }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A scroll view keeps its background in its frame when it scrolls: the fill
// recorded before the scroll stood 300 points higher, over what lies above.
TEST_F(DrawnCheckTest, AScrolledViewsBackgroundStaysInItsFrame) {
    window_->setBackgroundColor(Color::white());
    auto list = std::make_shared<ScrollView>(Rect{0, 250, 320, 200});
    list->setBackgroundColor(Color::rgba(0.5, 0.5, 0.5));
    list->setContentSize({320, 1000});
    window_->addSubview(list);
    driver_.settle();
    list->setContentOffset({0, 300});
    driver_.settle();
    auto img = renderSnapshot(window_, 1);
    ASSERT_TRUE(img);
    const auto at = [&](int x, int y) { return img->pixels()[(static_cast<std::size_t>(y) * 320 + x) * 4]; };
    EXPECT_EQ(at(10, 50), 255) << "above the list";
    EXPECT_EQ(at(10, 400), 128) << "in the list";
}

}  // namespace
}  // namespace platform
