// Attributed strings, the font registry, the text-layout stand-in and the
// data detector.

#include <gtest/gtest.h>

#include "platform/foundation/data_detector.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/text_layout.h"
#include "tests/support/builtin_text_metric.h"

namespace platform {
namespace {

// Dereferences without a check, so the name must be known and the size above 0: fontWithName gives
// nothing otherwise.
TextFont helvetica(double size) { return *FontRegistry::fontWithName("Helvetica", size); }

TEST(AttributedStringTest, RunsSplitAndMergeOverUtf16Ranges) {
    // "中" is one unit, the emoji two.
    AttributedString s("a中😀bc");
    ASSERT_EQ(s.length(), 6u);
    // Ranges are a start and a length. This one covers "中" at 1 and the emoji at 2 and 3, leaving
    // "a" before it and "bc" after it: three runs.
    s.addAttribute(kCTKernAttributeName, 2.0, {1, 3});
    auto runs = s.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].first, (TextRange{1, 3}));
    // The same value next to it merges; the effective range is the longest.
    s.addAttribute(kCTKernAttributeName, 2.0, {4, 1});
    TextRange eff;
    ASSERT_NE(s.attributeAs<double>(kCTKernAttributeName, 2, &eff), nullptr);
    // {1, 3} and {4, 1} touch and hold equal values, so asking at 2 gives the joined range {1, 4}.
    EXPECT_EQ(eff, (TextRange{1, 4}));
    // Absence has a range too, and a limit cuts it.
    EXPECT_EQ(s.attributeAtIndex(kCTKernAttributeName, 5, &eff), nullptr);
    EXPECT_EQ(eff, (TextRange{5, 1}));
    // The limit cuts the range found, {1, 4}, down to the single unit asked about.
    s.attributeAtIndex(kCTKernAttributeName, 2, &eff, TextRange{2, 1});
    EXPECT_EQ(eff, (TextRange{2, 1}));
    // A length past the end is cut to the string. With its only attribute gone, the text is one
    // run again.
    s.removeAttribute(kCTKernAttributeName, {0, 100});
    EXPECT_EQ(s.runs().size(), 1u);
    // Past the end: nothing, never a crash.
    EXPECT_TRUE(s.attributesAtIndex(99, &eff).empty());
    // The empty range starts at the string's length, 6, and not at the index asked for.
    EXPECT_EQ(eff, (TextRange{6, 0}));
}

TEST(AttributedStringTest, ReplacedTextTakesTheAttributesBeforeIt) {
    AttributedString s("ab");
    s.addAttribute(kCTForegroundColorAttributeName, Color::red(), {0, 1});
    // A length of 0 replaces nothing, so this inserts at 1. "XY" takes the red of the "a" before
    // it, which makes the red range {0, 3} and leaves "b" without a colour.
    s.replaceCharacters({1, 0}, "XY");
    EXPECT_EQ(s.string(), "aXYb");
    TextRange eff;
    ASSERT_NE(s.attributeAs<Color>(kCTForegroundColorAttributeName, 2, &eff), nullptr);
    EXPECT_EQ(eff, (TextRange{0, 3}));
    EXPECT_EQ(s.attributedSubstring({1, 2}).string(), "XY");
    EXPECT_EQ(s.attributedSubstring({1, 2}).runs().size(), 1u);
}

TEST(FontRegistryTest, TraitCopiesAndTheUserInterfaceFamily) {
    auto bold = FontRegistry::copyWithSymbolicTraits(helvetica(12), 12, kFontBoldTrait, kFontBoldTrait);
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->name, "Helvetica-Bold");
    // Only the italic trait is named, so the bold of the source face carries over, while the size
    // passed here replaces the source's 12.
    auto both = FontRegistry::copyWithSymbolicTraits(*bold, 20, kFontItalicTrait, kFontItalicTrait);
    EXPECT_EQ(both->name, "Helvetica-BoldOblique");
    EXPECT_EQ(both->size, 20);
    // The label font has its bold face by name only.
    TextFont label = FontRegistry::uiFont(10);
    EXPECT_EQ(label.family, ".Helvetica NeueUI");
    EXPECT_EQ(label.size, 17);
    EXPECT_FALSE(FontRegistry::copyWithSymbolicTraits(label, 17, kFontBoldTrait, kFontBoldTrait));
    EXPECT_TRUE(FontRegistry::fontWithName(".HelveticaNeueUI-Bold", 17)->isBold());
    EXPECT_FALSE(FontRegistry::fontWithName("NoSuchFont", 12));
    EXPECT_FALSE(FontRegistry::fontWithName("Helvetica", 0));
}

// Layouts with the built-in metric, whose sizes are worked out by hand.
class TextLayoutTest : public ::testing::Test {
    // No test refers to this member. It is there to be alive while a test runs, which the fixed
    // widths below depend on.
    testsupport::BuiltinTextMetric metric_;
};

TEST_F(TextLayoutTest, LinesWrapByWordsWithOriginsFromTheTop) {
    // Helvetica 10: every ASCII character 5 wide, lines 12 high (ascent 10).
    AttributedString s("hello world again", {{kCTFontAttributeName, helvetica(10)}});
    TextFramesetter fs(s);
    TextRange fit;
    // The range {0, 0} means the whole text, since a length of 0 runs to the end. All 17
    // characters would take 85 points against the 60 allowed, so the text breaks after "world ":
    // 11 counted characters give 55, and two lines of 12 give 24.
    Size size = fs.suggestFrameSizeWithConstraints({0, 0}, {60, 1000}, &fit);
    EXPECT_EQ(size, (Size{55, 24}));  // "hello world " / "again"
    EXPECT_EQ(fit, (TextRange{0, 17}));
    TextFrame frame = fs.createFrame({0, 0}, {0, 0, 60, 30});
    ASSERT_EQ(frame.lines().size(), 2u);
    EXPECT_EQ(frame.lines()[0].stringRange(), (TextRange{0, 12}));
    EXPECT_EQ(frame.lineOrigins()[0], (Point{0, 20}));  // 30 - ascent 10
    // Origins are baselines measured up from the bottom of the frame, so the second lies one line
    // height lower: 20 - 12 = 8.
    EXPECT_EQ(frame.lineOrigins()[1], (Point{0, 8}));
    double ascent = 0, descent = 0;
    EXPECT_EQ(frame.lines()[0].typographicBounds(&ascent, &descent, nullptr), 55);  // trailing space not counted
    EXPECT_EQ(descent, 2);
    // A height for one line only holds one.
    EXPECT_EQ(fs.createFrame({0, 0}, {0, 0, 60, 20}).lines().size(), 1u);
    // Two lines need 24 points, so at 20 the fitted range ends before "again".
    fs.suggestFrameSizeWithConstraints({0, 0}, {60, 20}, &fit);
    EXPECT_EQ(fit, (TextRange{0, 12}));
}

TEST_F(TextLayoutTest, ClosingPunctuationTakesTheCharacterBeforeItToTheNextLine) {
    // Wide characters are 10 wide: five to a 50-point line, but "，" may not start the second.
    AttributedString s("我们去吃饭，好吗", {{kCTFontAttributeName, helvetica(10)}});
    TextFramesetter fs(s);
    TextFrame frame = fs.createFrame({0, 0}, {0, 0, 50, 100});
    ASSERT_EQ(frame.lines().size(), 2u);
    // Breaking after five would put "，" first on the second line, so "饭" moves down with it: four
    // characters on each line.
    EXPECT_EQ(frame.lines()[0].stringRange(), (TextRange{0, 4}));
    EXPECT_EQ(frame.lines()[1].stringRange(), (TextRange{4, 4}));
    // A height of 0 sets no bound, so both lines count: 4 * 10 wide and 2 * 12 high.
    EXPECT_EQ(fs.suggestFrameSizeWithConstraints({0, 0}, {50, 0}), (Size{40, 24})) << "measured as drawn";
}

TEST_F(TextLayoutTest, CaretsAndIndexesAndMixedFonts) {
    AttributedString s("abcd", {{kCTFontAttributeName, helvetica(10)}});
    // "ab" stays at 5 points a character and "cd" becomes 10, so the carets lie at 0, 5, 10, 20
    // and 30. The checks below follow from these.
    s.addAttribute(kCTFontAttributeName, helvetica(20), {2, 2});
    TextFrame frame = TextFramesetter(s).createFrame({0, 0}, {0, 0, 200, 100});
    const TextLine& line = frame.lines().at(0);
    ASSERT_EQ(line.glyphRuns().size(), 2u);
    EXPECT_EQ(line.glyphRuns()[1].x, 10);
    EXPECT_EQ(line.glyphRuns()[1].width, 20);
    EXPECT_EQ(line.offsetForStringIndex(3), 20);
    EXPECT_EQ(line.stringIndexForPosition(3), 1u);  // nearer the caret after "a"
    // 24 is nearer the caret at 20 than the one at 30; a position past the end, as below, gives
    // the index after the last character.
    EXPECT_EQ(line.stringIndexForPosition(24), 3u);
    EXPECT_EQ(line.stringIndexForPosition(500), 4u);
    double ascent = 0;
    line.typographicBounds(&ascent, nullptr, nullptr);
    EXPECT_EQ(ascent, 20);  // the largest font on the line
}

TEST_F(TextLayoutTest, ParagraphStyleAlignsAndSpaces) {
    TextParagraphStyle style({{kParagraphStyleAlignment, kTextAlignmentRight}, {kParagraphStyleLineSpacing, 3}});
    AttributedString s("ab\ncd", {{kCTFontAttributeName, helvetica(10)}, {kCTParagraphStyleAttributeName, style}});
    TextFramesetter fs(s);
    // The spacing goes between the lines only: 12 + 3 + 12 = 27.
    EXPECT_EQ(fs.suggestFrameSizeWithConstraints({0, 0}, {100, 0}), (Size{10, 27}));
    TextFrame frame = fs.createFrame({0, 0}, {0, 0, 100, 100});
    ASSERT_EQ(frame.lines().size(), 2u);
    // Each line is 10 wide, so aligning it right in 100 starts it at 90.
    EXPECT_EQ(frame.lineOrigins()[0].x, 90);
    // The first line takes 12 + 3 = 15 from the top, and the second baseline lies another ascent
    // of 10 below that.
    EXPECT_EQ(frame.lineOrigins()[1].y, 100 - 15 - 10);
    EXPECT_EQ(frame.lines()[0].stringRange(), (TextRange{0, 3}));  // the line holds its "\n"
}

TEST(DataDetectorTest, LinksAndPhoneNumbers) {
    struct Case {
        const char* text;
        uint64_t types;
        std::vector<TextCheckingResult> want;
    };
    auto phone = [](size_t at, size_t len, const char* number) {
        TextCheckingResult r;
        r.type = kTextCheckingTypePhoneNumber;
        r.location = at;
        r.length = len;
        r.phoneNumber = number;
        return r;
    };
    const Case cases[] = {
        {"see http://a.cn/x?y=1.", 32, {TextCheckingResult::link(4, 17, "http://a.cn/x?y=1")}},
        {"HTTPS://A.CN, ok", 32, {TextCheckingResult::link(0, 12, "HTTPS://A.CN")}},
        {"(www.vaspo.cn)", 32, {TextCheckingResult::link(1, 12, "http://www.vaspo.cn")}},
        {"去看看http://a.cn吧", 32, {TextCheckingResult::link(3, 11, "http://a.cn")}},
        {"ftp://a.cn mailto:x", 32, {}},
        {"电话 0571 8888 6666。", 2048, {phone(3, 14, "0571 8888 6666")}},
        {"+86-138-0000-0000", 2048, {phone(0, 17, "+86-138-0000-0000")}},
        {"123456 and abc1234567 and 1234567x", 2048, {}},
        {"http://a.cn/13800000000", 2080, {TextCheckingResult::link(0, 23, "http://a.cn/13800000000")}},
        {"call 13800000000", 32, {}},
    };
    for (const auto& c : cases) {
        auto detector = DataDetector::create(c.types);
        ASSERT_TRUE(detector);
        EXPECT_EQ(detector->matchesInString(c.text), c.want) << c.text;
    }
    EXPECT_FALSE(DataDetector::create(0));
    // Unlike a mask of 0, the address type does give a detector, but it finds nothing in this
    // text.
    EXPECT_TRUE(DataDetector::create(kTextCheckingTypeAddress)->matchesInString("1 Main Street").empty());
}

}  // namespace
}  // namespace platform
