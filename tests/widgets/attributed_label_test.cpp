// The rich-text label: its text, link finding, hit-testing and touch rules.
//
// The label's font is the system font of 17 points: 8.5 points a letter, lines
// of 21 (ascent 17, descent 4).

#include "tests/support/builtin_text_metric.h"
#include "Classes/shell/widgets/attributed_label.h"

#include "Classes/shell/widgets/attributed_string_styles.h"
#include "platform/foundation/log.h"
#include "tests/widgets/widget_fixture.h"

namespace widgettest {
namespace {

using namespace platform;

class Follower : public AttributedLabelDelegate {
public:
    std::optional<bool> answer;
    int asked = 0;
    std::optional<bool> attributedLabelShouldFollowLink(AttributedLabel&, const TextCheckingResult&) override {
        ++asked;
        return answer;
    }
};

// Sizes and hit points worked out by hand with the built-in metric.
class AttributedLabelTest : public WidgetTest {
    testsupport::BuiltinTextMetric metric_;

protected:
    std::shared_ptr<AttributedLabel> makeLabel(const std::string& text, Rect frame = {0, 100, 320, 100}) {
        auto label = std::make_shared<AttributedLabel>(frame);
        label->setText(text);
        window_->addSubview(label);
        driver_.settle();
        return label;
    }
    // A finger on the label from `from` to `to` (label coordinates).
    void touch(const std::shared_ptr<AttributedLabel>& label, Point from, Point to) {
        Touch t;
        t.windowLocation = label->convertPointToView(from, nullptr);
        label->touchesBegan({t});
        t.phase = TouchPhase::Ended;
        t.windowLocation = label->convertPointToView(to, nullptr);
        label->touchesEnded({t});
    }
    const std::vector<std::string>& opened() { return Application::shared().openedURLs(); }
};

TEST_F(AttributedLabelTest, PlainTextIsTrimmedAndItsLineBreaksMadeSingle) {
    auto label = makeLabel("  第一行\r\n第二行 \n");
    EXPECT_EQ(label->text(), "第一行\n第二行");
    EXPECT_EQ(label->attributedText().string(), "第一行\n第二行");
    EXPECT_EQ(fontAtIndex(label->attributedText(), 0)->name, "System");
    EXPECT_EQ(label->sizeThatFits({320, 1000}), (Size{52, 43}));  // 3 x 17 wide, 2 x 21 high, plus one each
    label->setTextAlignment(TextAlignment::Center);
    EXPECT_EQ(textAlignmentAtIndex(label->attributedText(), 0), kTextAlignmentCenter);
    label->setTextColor(Color::red());
    EXPECT_EQ(textColorAtIndex(label->attributedText(), 4), Color::red());
}

TEST_F(AttributedLabelTest, LinksComeExplicitFirstThenDetectedThenCustom) {
    auto label = makeLabel("see www.vaspo.cn or 0571 8888 6666");
    EXPECT_EQ(label->automaticallyAddLinksForType(), 2080u);
    auto detected = label->linkAtCharacterIndex(6);
    ASSERT_TRUE(detected);
    EXPECT_EQ(extendedURL(*detected), "http://www.vaspo.cn");
    auto phone = label->linkAtCharacterIndex(22);
    ASSERT_TRUE(phone);
    EXPECT_EQ(extendedURL(*phone), "tel:057188886666");
    EXPECT_FALSE(label->linkAtCharacterIndex(1));
    // An explicit link attribute wins over the detected URL at the same character.
    AttributedString s = label->attributedText();
    setLink(s, "http://shop.vaspo.cn/1", {4, 3});
    label->setAttributedText(s);
    EXPECT_EQ(label->linkAtCharacterIndex(5)->url, "http://shop.vaspo.cn/1");
    EXPECT_EQ(label->linkAtCharacterIndex(9)->url, "http://www.vaspo.cn");
    // Custom links come last, and a new text drops them.
    label->addCustomLink("http://custom.cn", {0, 3});
    EXPECT_EQ(label->linkAtCharacterIndex(1)->url, "http://custom.cn");
    label->setAttributedText(s);
    EXPECT_FALSE(label->linkAtCharacterIndex(1));
}

TEST_F(AttributedLabelTest, ADeviceThatCannotCallFindsNoPhoneNumbers) {
    Application::shared().setOpenableSchemes({"http", "https"});
    auto label = makeLabel("www.vaspo.cn 0571 8888 6666");
    EXPECT_EQ(label->automaticallyAddLinksForType(), 32u);
    EXPECT_TRUE(label->linkAtCharacterIndex(2));
    EXPECT_FALSE(label->linkAtCharacterIndex(15));
    label->setAutomaticallyAddLinksForType(0);
    EXPECT_FALSE(label->linksDataDetector());
    EXPECT_FALSE(label->linkAtCharacterIndex(2));
}

TEST_F(AttributedLabelTest, HitTestingReachesFivePointsAroundALine) {
    auto label = makeLabel("http://a.cn is here");
    // The link covers 11 letters: x 0 to 93.5 on the first line (y 0 to 21).
    EXPECT_TRUE(label->linkAtPoint({20, 10}));
    EXPECT_TRUE(label->linkAtPoint({20, -4}));
    EXPECT_FALSE(label->linkAtPoint({20, -6}));
    EXPECT_TRUE(label->linkAtPoint({20, 25}));
    EXPECT_FALSE(label->linkAtPoint({120, 10})) << "past the link";
    // Left of a character's caret counts as the character before it.
    EXPECT_TRUE(label->linkAtPoint({93, 10}));
    EXPECT_FALSE(label->linkAtPoint({96, 10}));
}

TEST_F(AttributedLabelTest, ATapFollowsALinkAMoveAwayDoesNot) {
    auto label = makeLabel("http://a.cn is here");
    touch(label, {85, 10}, {97, 10});  // 12 points to the right, off every link
    EXPECT_TRUE(opened().empty());
    touch(label, {20, 10}, {25, 15});  // 5 points
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_EQ(opened()[0], "http://a.cn");
    touch(label, {20, 10}, {80, 10});  // far, but still on the same link
    EXPECT_EQ(opened().size(), 2u);
    EXPECT_FALSE(label->activeLink());
    // A delegate that says no keeps it closed.
    auto follower = std::make_shared<Follower>();
    follower->answer = false;
    label->setDelegate(follower);
    touch(label, {20, 10}, {20, 10});
    EXPECT_EQ(follower->asked, 1);
    EXPECT_EQ(opened().size(), 2u);
}

TEST_F(AttributedLabelTest, OnlyWebLinksOpenAndCallsAreConfirmed) {
    AttributedString s("run this then call 138 0000 0000");
    setFont(s, Font::systemFont(17));
    setLink(s, "javascript:alert(1)", {0, 3});
    setLink(s, "file:///etc/passwd", {4, 4});
    auto label = makeLabel("");
    label->setAttributedText(s);
    driver_.settle();
    touch(label, {5, 10}, {5, 10});
    touch(label, {40, 10}, {40, 10});
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(driver_.shownPanel(), nullptr);
    // The number sits at x 19 * 8.5: a call waits for the user's yes.
    touch(label, {170, 10}, {170, 10});
    ASSERT_NE(driver_.shownPanel(), nullptr);
    EXPECT_EQ(driver_.shownPanel()->message(), "13800000000");
    EXPECT_TRUE(opened().empty());
    ASSERT_TRUE(driver_.answer("取消"));
    EXPECT_TRUE(opened().empty());
    touch(label, {170, 10}, {170, 10});
    ASSERT_TRUE(driver_.answer("呼叫"));
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_EQ(opened()[0], "tel:13800000000");
}

TEST_F(AttributedLabelTest, ExtendingTheBottomGrowsTheLayoutTenPastTheText) {
    // Five lines of 21 in a 75-point label: 30 points too tall.
    auto label = makeLabel("1\n2\n3\n4\n5", {0, 100, 320, 75});
    label->setExtendBottomToFit(true);
    driver_.settle();
    EXPECT_EQ(label->drawingRect(), (Rect{0, -40, 320, 115}));
    label->setExtendBottomToFit(false);
    label->setCenterVertically(true);
    label->setText("1");
    driver_.settle();
    EXPECT_EQ(label->drawingRect(), (Rect{0, -27, 320, 75}));  // (75 - 21) / 2 down
}

TEST_F(AttributedLabelTest, APersonTapsALinkFromTheOutline) {
    auto label = makeLabel("店家网站 http://a.cn 欢迎");
    std::string shown = outline();
    EXPECT_EQ(shown.find("button \"http://a.cn\""), std::string::npos) << "no touches while interaction is off";
    EXPECT_EQ(label->hitTest({60, 10}), nullptr);
    label->setUserInteractionEnabled(true);
    label->setNeedsLayout();
    shown = outline();
    EXPECT_NE(shown.find("\"店家网站 http://a.cn 欢迎\""), std::string::npos) << shown;
    ASSERT_NE(shown.find("button \"http://a.cn\""), std::string::npos) << shown;
    // Off the links the touch goes to what lies beneath.
    EXPECT_EQ(label->hitTest({10, 10}), nullptr);
    auto button = driver_.find(ViewQuery::byTitle("http://a.cn"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->frame(), (Rect{76.5, 0, 93.5, 21}));
    EXPECT_EQ(label->hitTest({120, 10}), button);
    ASSERT_TRUE(driver_.tap(button));
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_EQ(opened()[0], "http://a.cn");
}

TEST_F(AttributedLabelTest, TheActiveLinkHighlightCoversTheRunsItMeets) {
    AttributedString s("see http://a.cn\nand more");
    setFontName(s, "Helvetica", 10);  // 5 points a letter, 12-point lines (ascent 10)
    setFontName(s, "Helvetica-Bold", 10, {4, 11});
    auto label = makeLabel("");
    label->setAttributedText(s);
    driver_.settle();
    EXPECT_TRUE(label->activeLinkHighlightRects().empty());
    label->setActiveLink(label->linkAtCharacterIndex(6));
    // The bold run from x 20, 55 wide, on the first line: grown by a point on every side.
    EXPECT_EQ(label->activeLinkHighlightRects(), (std::vector<Rect>{{19, -1, 57, 14}}));
}

TEST_F(AttributedLabelTest, UnsupportedSettingsAreLoggedWithHints) {
    std::vector<std::string> logged;
    auto previous = setLogSink([&](LogLevel, std::string_view m) { logged.emplace_back(m); });
    auto fromLayout = AttributedLabel::fromLayout({0, 0, 100, 20}, LineBreakMode::TruncateTail, true);
    auto plain = std::make_shared<AttributedLabel>(Rect{0, 0, 100, 20});
    plain->setNumberOfLines(2);
    plain->setNumberOfLines(0);
    setLogSink(previous);
    ASSERT_EQ(logged.size(), 6u);
    EXPECT_EQ(logged[1],
              "  (To avoid this warning, change this property in your XIB file to another lineBreakMode value)");
    EXPECT_EQ(logged[3], "  (To avoid this warning, uncheck the 'Autoshrink' property in your XIB file)");
    EXPECT_EQ(logged[5], "  (To avoid this warning, set the numberOfLines property to 0)");
    for (size_t i : {0, 2, 4}) EXPECT_EQ(logged[i].rfind("[AttributedLabel] Warning: ", 0), 0u) << logged[i];
}

}  // namespace
}  // namespace widgettest
