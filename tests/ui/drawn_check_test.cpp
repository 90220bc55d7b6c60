// The check of a snapshot against the outline: an element the outline lists
// whose place in the snapshot shows nothing of it is named, whatever draws
// around it; the driver's "drawn" action fails on it.

#include <gtest/gtest.h>

#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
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
    // A text covered by an opaque view over it: the snapshot is right.
    grey->addSubview(label({220, 10, 90, 20}, "covered", Color::black()));
    auto cover = std::make_shared<View>(Rect{215, 5, 100, 30});
    cover->setBackgroundColor(Color::white());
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
    EXPECT_TRUE(blank[0].detached);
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
