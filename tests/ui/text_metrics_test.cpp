/*
 * Checks how text is measured, wrapped, cut and shrunk, against sizes worked out by hand.
 * Table-driven tests pass a text, a font, a box and a break mode to sizeWithFont or layoutLines
 * and compare the size or the lines that come back. Further tests put text into a Label and expect
 * the same arithmetic to hold there, so a drift between measuring and drawing shows up as a
 * failure.
 */
#include <gtest/gtest.h>

#include "platform/ui/font.h"
#include "platform/ui/label.h"
#include "tests/support/builtin_text_metric.h"

namespace platform {
namespace {

// The layout rules (wrapping, truncation, fitting) checked with the built-in
// metric, whose sizes can be worked out by hand.
class TextMetrics : public ::testing::Test {
    // gtest builds a new fixture for every test, so this member lives for one test body and is
    // there before the first measuring call.
    testsupport::BuiltinTextMetric metric_;
};

// One row of the measuring table. A zero in constraint leaves that side unlimited, and expected is
// the size of the lines laid out, not of the box offered.
struct MeasureCase {
    const char* name;
    std::string text;
    double fontSize;
    Size constraint;
    LineBreakMode mode;
    Size expected;
};

// The width is that of the widest line and the height is a whole number of lines. At 10 pt and 40
// wide, word wrap splits "aaaaa bbbbb" after the space, which is not counted, giving 25; character
// wrap puts eight letters on the first line, giving 40. A box 30 high takes two lines of 12, while
// one 5 high still gets one. In the toast row 180 / 16 leaves room for 11 characters, 176 wide,
// and three lines of 20 fill the 60.
TEST_F(TextMetrics, SizesFollowTheDocumentedRule) {
    // 17 pt: half em 8.5, line ceil(20.4) = 21; 16 pt: line ceil(19.2) = 20; 10 pt: line 12.
    const MeasureCase cases[] = {
        {"ascii one line", "abcd", 17, {0, 0}, LineBreakMode::WordWrap, {34, 21}},
        {"wide characters are one em", "杭州", 16, {0, 0}, LineBreakMode::WordWrap, {32, 20}},
        {"mixed", "a杭", 10, {0, 0}, LineBreakMode::WordWrap, {15, 12}},
        {"empty text", "", 17, {100, 100}, LineBreakMode::WordWrap, {0, 0}},
        {"newlines make lines", "ab\ncdef", 10, {0, 0}, LineBreakMode::WordWrap, {20, 24}},
        {"word wrap breaks after spaces", "aaaaa bbbbb", 10, {40, 0}, LineBreakMode::WordWrap, {25, 24}},
        {"character wrap fills lines", "aaaaa bbbbb", 10, {40, 0}, LineBreakMode::CharacterWrap, {40, 24}},
        {"long word breaks by characters", "abcdefghij", 10, {20, 0}, LineBreakMode::WordWrap, {20, 36}},
        {"height limits the lines", "杭州杭州杭州", 10, {20, 30}, LineBreakMode::WordWrap, {20, 24}},
        {"at least one line", "abc", 10, {100, 5}, LineBreakMode::WordWrap, {15, 12}},
        {"toast box",
         "这是一个很长很长很长很长很长很长很长很长很长很长很长很长的提示",
         16,
         {180, 60},
         LineBreakMode::WordWrap,
         {176, 60}},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, which would otherwise show just the two numbers.
        SCOPED_TRACE(c.name);
        Size s = sizeWithFont(c.text, Font::systemFont(c.fontSize), c.constraint, c.mode);
        EXPECT_DOUBLE_EQ(s.width, c.expected.width);
        EXPECT_DOUBLE_EQ(s.height, c.expected.height);
    }
}

// Thirty points hold six characters and the mark takes one of those places, which leaves five
// letters. In the middle mode the odd letter goes to the front: three before the mark, two after.
// Clip adds no mark, so six letters stay.
TEST_F(TextMetrics, TruncationModesMarkTheCut) {
    Font f = Font::systemFont(10);  // 5 points per letter
    EXPECT_EQ(layoutLines("abcdefghij", f, 30, 1, LineBreakMode::TruncateTail), (std::vector<std::string>{"abcde…"}));
    EXPECT_EQ(layoutLines("abcdefghij", f, 30, 1, LineBreakMode::TruncateHead), (std::vector<std::string>{"…fghij"}));
    EXPECT_EQ(layoutLines("abcdefghij", f, 30, 1, LineBreakMode::TruncateMiddle), (std::vector<std::string>{"abc…ij"}));
    EXPECT_EQ(layoutLines("abcdefghij", f, 30, 1, LineBreakMode::Clip), (std::vector<std::string>{"abcdef"}));
    // The second line would be "cd ef", 25 points against 20. Three characters and the mark would
    // fit, but the space in front of the mark is dropped, which leaves "cd…".
    EXPECT_EQ(layoutLines("ab cd ef", f, 20, 2, LineBreakMode::TruncateTail), (std::vector<std::string>{"ab", "cd…"}));
    // Bad UTF-8 is measured as replacement characters, never a crash.
    EXPECT_DOUBLE_EQ(lineWidth("a\xff", f), 10);
}

// Five wide characters fit in 50 points, so a plain fill would end the first line after 饭 and
// start the next with the comma. Instead 饭 moves down with it and the first line keeps four
// characters. Where a line holds a single character nothing can move without emptying it, so the
// mark overruns the width.
TEST_F(TextMetrics, ClosingPunctuationNeverStartsALine) {
    const Font f = Font::systemFont(10);  // wide characters 10 points, the others 5
    const struct {
        const char* name;
        std::string text;
        double width;
        LineBreakMode mode;
        std::vector<std::string> lines;
    } cases[] = {
        {"the character before moves down", "我们去吃饭，好吗", 50, LineBreakMode::WordWrap, {"我们去吃", "饭，好吗"}},
        {"character wrap alike", "我们去吃饭，好吗", 50, LineBreakMode::CharacterWrap, {"我们去吃", "饭，好吗"}},
        {"a run of closers moves as one", "我们去吃饭」，好", 50, LineBreakMode::WordWrap, {"我们去吃", "饭」，好"}},
        {"every listed mark", "一二三。", 30, LineBreakMode::WordWrap, {"一二", "三。"}},
        {"、", "一二三、", 30, LineBreakMode::WordWrap, {"一二", "三、"}},
        {"；", "一二三；", 30, LineBreakMode::WordWrap, {"一二", "三；"}},
        {"：", "一二三：", 30, LineBreakMode::WordWrap, {"一二", "三："}},
        {"？", "一二三？", 30, LineBreakMode::WordWrap, {"一二", "三？"}},
        {"！", "一二三！", 30, LineBreakMode::WordWrap, {"一二", "三！"}},
        {"）", "一二三）", 30, LineBreakMode::WordWrap, {"一二", "三）"}},
        {"』", "一二三』", 30, LineBreakMode::WordWrap, {"一二", "三』"}},
        {"a one-character line lets it hang", "好，吗", 10, LineBreakMode::WordWrap, {"好，", "吗"}},
        {"after a space it hangs", "ab ，cd", 30, LineBreakMode::WordWrap, {"ab ，", "cd"}},
        {"opening marks may start a line", "一二三「四", 30, LineBreakMode::WordWrap, {"一二三", "「四"}},
        {"the last line is truncated as before",
         "我们去吃饭，好吗好吗",
         50,
         LineBreakMode::TruncateTail,
         {"我们去吃", "饭，好吗…"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero sets no limit on the lines. The truncating row needs a limit of two, because the
        // cut is made on the last line permitted.
        const int maxLines = c.mode == LineBreakMode::TruncateTail ? 2 : 0;
        const auto lines = layoutLines(c.text, f, c.width, maxLines, c.mode);
        EXPECT_EQ(lines, c.lines);
        // Searching backwards from position 0 can match just at the start, so this is a
        // starts-with test on the UTF-8 bytes.
        for (const auto& line : lines) EXPECT_FALSE(line.rfind("，", 0) == 0 || line.rfind("。", 0) == 0) << line;
    }
    // What is measured is what is drawn: the label sized to fit the text
    // draws the same two lines.
    EXPECT_EQ(sizeWithFont("我们去吃饭，好吗", f, {50, 0}), (Size{40, 24}));
    auto label = std::make_shared<Label>(Rect{0, 0, 50, 10});
    label->setFont(f);
    // Zero lets the label use as many lines as the text needs; the frame is then taken from its
    // own answer for a width of 50.
    label->setNumberOfLines(0);
    label->setText("我们去吃饭，好吗");
    label->setFrame({{0, 0}, label->sizeThatFits({50, 0})});
    EXPECT_EQ(label->frame().size, (Size{40, 24}));
    EXPECT_EQ(label->visibleLines(), (std::vector<std::string>{"我们去吃", "饭，好吗"}));
}

TEST_F(TextMetrics, LabelSizeToFitUsesTheSameRule) {
    auto label = std::make_shared<Label>(Rect{0, 0, 100, 10});
    label->setFont(Font::systemFont(20));
    label->setText("Hello 杭州");
    label->sizeToFit();
    EXPECT_EQ(label->frame().size, (Size{100, 24}));  // 6 x 10 + 2 x 20, one line of ceil(24)
    // With the line limit lifted, the text wraps at 60: "Hello" is 5 x 10 = 50, the space at the
    // break is not counted and 杭州 is 40, so the result is 50 wide and 2 x 24 high.
    label->setNumberOfLines(0);
    EXPECT_EQ(label->sizeThatFits({60, 0}), (Size{50, 48}));  // "Hello" / "杭州"
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Eight narrow letters need 8 x half the point size, so 96 points of width give 96 / 4 = 24. A
// minimum of 30 wins over fitting, although the text then needs 120 points. The fitted size
// follows later changes of the text and the minimum without any further call.
TEST_F(TextMetrics, OneLineLabelShrinksToFitDownToItsMinimum) {
    auto label = std::make_shared<Label>(Rect{0, 0, 96, 50});
    label->setFont(Font::boldSystemFont(40));
    label->setText("✓✓✓✓");  // four narrow characters: 80 points at 40
    EXPECT_EQ(label->fittedFont().pointSize, 40) << "no shrinking unless asked";
    label->setAdjustsFontSizeToFitWidth(true);
    label->setText("abcdefgh");  // 160 points at 40, fits 96 at 24
    EXPECT_EQ(label->fittedFont().pointSize, 24);
    label->setMinimumFontSize(30);
    EXPECT_EQ(label->fittedFont().pointSize, 30);
}

}  // namespace
}  // namespace platform
