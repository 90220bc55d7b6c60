// The attributed-string helpers and the paragraph style value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/builtin_text_metric.h"
#include "Classes/shell/widgets/attributed_string_styles.h"
#include "platform/foundation/log.h"

namespace {

using namespace platform;

// Exercises the functions that read and change fonts, alignment, paragraph styles, underline,
// colour and links on an AttributedString, together with the sizing call and ParagraphStyle
// itself. Most tests follow one path: a setter writes attributes over a TextRange of {start,
// length}, then a query at an index reads them back, in places also reporting the range the value
// holds for. Setters called without a range act on the whole string. Strings are built inside each
// test, so a change in one cannot reach another.
TEST(AttributedStringStylesTest, ConstructorsYieldNothingForNothing) {
    EXPECT_FALSE(attributedStringWithString(std::nullopt));
    EXPECT_EQ(attributedStringWithString("")->length(), 0u);
    EXPECT_FALSE(attributedStringWithAttributedString(std::nullopt));
    EXPECT_EQ(attributedStringWithAttributedString(AttributedString("x"))->string(), "x");
}

TEST(AttributedStringStylesTest, BoldWithoutAFontGivesTheBoldLabelFont) {
    AttributedString s("abc");
    setTextBold(s, true, {0, 3});
    TextRange eff;
    auto f = fontAtIndex(s, 1, &eff);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, ".HelveticaNeueUI-Bold");
    EXPECT_EQ(f->size, 17);
    EXPECT_EQ(eff, (TextRange{0, 3}));
    EXPECT_TRUE(textIsBoldAtIndex(s, 0));
    // Clearing bold leaves a font in place: the regular face of the same family, not the fontless
    // state the string began with.
    setTextBold(s, false, {0, 3});
    EXPECT_EQ(fontAtIndex(s, 0)->name, ".HelveticaNeueUI");
}

TEST(AttributedStringStylesTest, BoldAndItalicRunByRunKeepEachFamilyAndSize) {
    AttributedString s("aaaabbbb");
    setFontName(s, "Helvetica", 12, {0, 4});
    setFontName(s, "Courier", 20, {4, 4});
    setTextBold(s, true, {2, 4});  // covers the end of one run and the start of the other
    // The range {2, 4} is letters 2 to 5, so letters 1 and 6 lie just outside it and must keep
    // their plain faces.
    EXPECT_EQ(fontAtIndex(s, 1)->name, "Helvetica");
    EXPECT_EQ(fontAtIndex(s, 2)->name, "Helvetica-Bold");
    EXPECT_EQ(fontAtIndex(s, 2)->size, 12);
    EXPECT_EQ(fontAtIndex(s, 4)->name, "Courier-Bold");
    EXPECT_EQ(fontAtIndex(s, 4)->size, 20);
    EXPECT_EQ(fontAtIndex(s, 6)->name, "Courier");
    setTextItalics(s, true, {0, 8});
    // Italic is added to what each run already has: bold letter 2 becomes bold oblique, plain
    // letter 7 just oblique.
    EXPECT_EQ(fontAtIndex(s, 2)->name, "Helvetica-BoldOblique");
    EXPECT_EQ(fontAtIndex(s, 7)->name, "Courier-Oblique");
}

TEST(AttributedStringStylesTest, AFamilyWithoutTheVariantKeepsItsFontAndWarns) {
    std::vector<std::string> logged;
    auto previous = setLogSink([&](LogLevel, std::string_view m) { logged.emplace_back(m); });
    AttributedString s("ab");
    setFontName(s, ".HelveticaNeueUI-Bold", 15);
    setTextItalics(s, true, {0, 2});  // no bold italic face in the interface family: the italic face by name
    EXPECT_EQ(fontAtIndex(s, 0)->name, ".HelveticaNeueUI-Italic");
    // Fonts the registry knows by name only can miss a variant entirely.
    AttributedString t("ab");
    setTextFont(t, TextFont{"Handwriting", "Handwriting", 12, 0}, {0, 2});
    setTextBold(t, true, {0, 2});
    // The sink writes into a local vector by reference, so it is taken out before the checks,
    // where a failed ASSERT would leave the test early.
    setLogSink(previous);
    EXPECT_EQ(fontAtIndex(t, 0)->name, "Handwriting");
    // The sink was in place for the italic change on s as well, so a count of one also proves that
    // its fallback by name gave no warning.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0],
              "[AttributedLabel] Warning: can't find a bold font variant for font family Handwriting. Try another "
              "font family (like Helvetica) instead.");
}

TEST(AttributedStringStylesTest, AlignmentChangesEveryParagraphRunAndKeepsTheirOtherValues) {
    AttributedString s("first\nsecond");
    ParagraphStyle a, b;
    a.lineSpacing = 4;
    b.headIndent = 9;
    b.textAlignment = kTextAlignmentCenter;
    // "first\n" is 6 characters, newline included, so the two styles meet exactly at the paragraph
    // border.
    setParagraphStyle(s, a, {0, 6});
    setParagraphStyle(s, b, {6, 6});
    EXPECT_EQ(textAlignmentAtIndex(s, 0), kTextAlignmentNatural);
    setTextAlignment(s, kTextAlignmentRight, kLineBreakByCharWrapping);
    EXPECT_EQ(textAlignmentAtIndex(s, 0), kTextAlignmentRight);
    EXPECT_EQ(textAlignmentAtIndex(s, 8), kTextAlignmentRight);
    EXPECT_EQ(lineBreakModeAtIndex(s, 8), kLineBreakByCharWrapping);
    EXPECT_EQ(paragraphStyleAtIndex(s, 0).lineSpacing, 4);
    EXPECT_EQ(paragraphStyleAtIndex(s, 8).headIndent, 9);
    // Without any style: the defaults.
    AttributedString plain("x");
    EXPECT_EQ(textAlignmentAtIndex(plain, 0), kTextAlignmentNatural);
    EXPECT_EQ(lineBreakModeAtIndex(plain, 0), kLineBreakByWordWrapping);
    EXPECT_EQ(paragraphStyleAtIndex(plain, 0), ParagraphStyle::defaultParagraphStyle());
}

TEST(AttributedStringStylesTest, ParagraphStyleRoundTripsAllTwelveValues) {
    ParagraphStyle p;
    p.lineSpacing = 1;
    p.paragraphSpacing = 2;
    p.textAlignment = 3;
    p.lineBreakMode = 5;
    p.firstLineHeadIndent = 6;
    p.headIndent = 7;
    // A negative indent and, below, a fractional multiple show that the conversion neither loses
    // the sign nor rounds to whole numbers.
    p.tailIndent = -8;
    p.baseWritingDirection = 1;
    p.minimumLineHeight = 10;
    p.maximumLineHeight = 11;
    p.lineHeightMultiple = 1.5;
    p.paragraphSpacingBefore = 13;
    EXPECT_EQ(ParagraphStyle::paragraphStyleWithCTParagraphStyle(p.createCTParagraphStyle()), p);
    ParagraphStyle copy = p;
    EXPECT_EQ(copy, p);
    EXPECT_EQ(ParagraphStyle().baseWritingDirection, -1);
}

TEST(AttributedStringStylesTest, SizeAddsOneAndDropsTheFraction) {
    // Helvetica 10 in the built-in metric: 5 points a letter, a 12-point line.
    testsupport::BuiltinTextMetric metric;
    AttributedString s(std::string(20, 'a'));
    setFontName(s, "Helvetica", 10);
    EXPECT_EQ(sizeConstrainedToSize(s, {1000, 1000}), (Size{101, 13}));  // exactly 100 x 12
    // 20 letters of 5.01 make 100.2; adding one gives 101.2, and dropping the fraction leaves the
    // same 101 as before.
    setCharacterSpacing(s, 0.01);                                        // 100.2 wide
    EXPECT_EQ(sizeConstrainedToSize(s, {1000, 1000}), (Size{101, 13}));
    TextRange fit;
    // Nine letters take 45.09 points and a tenth would need 50.1, just over 50, so 20 letters
    // break into 9, 9 and 2.
    EXPECT_EQ(sizeConstrainedToSize(s, {50, 1000}, &fit).height, 3 * 12 + 1);  // 9 letters a line
    EXPECT_EQ(fit, (TextRange{0, 20}));
    // An empty string measures 0 by 0, and the added one still applies.
    EXPECT_EQ(sizeConstrainedToSize(AttributedString(""), {100, 100}), (Size{1, 1}));
}

TEST(AttributedStringStylesTest, UnderlineColourAndLinkQueries) {
    AttributedString s("underline");
    setTextUnderlineStyle(s, 0x100, {0, 9});  // pattern bits only
    EXPECT_FALSE(textIsUnderlinedAtIndex(s, 0));
    EXPECT_EQ(textUnderlineStyleAtIndex(s, 0), 0x100);
    setTextIsUnderlined(s, true);
    EXPECT_TRUE(textIsUnderlinedAtIndex(s, 3));
    EXPECT_EQ(textUnderlineStyleAtIndex(AttributedString("x"), 0), 0);

    setTextColor(s, Color::red(), {0, 2});
    EXPECT_EQ(textColorAtIndex(s, 1), Color::red());
    EXPECT_FALSE(textColorAtIndex(s, 2));

    setLink(s, "http://a.cn", {0, 5});
    TextRange eff;
    EXPECT_EQ(linkAtIndex(s, 4, &eff), "http://a.cn");
    EXPECT_EQ(eff, (TextRange{0, 5}));
    // Removing the link from part of its range splits it: letters 0 and 1 lose it, 2 to 4 keep it.
    setLink(s, std::nullopt, {0, 2});
    EXPECT_FALSE(linkAtIndex(s, 1));
    EXPECT_TRUE(linkAtIndex(s, 2));

    setFontName(s, "NoSuchFace", 12);  // nothing changes
    // The string had no font before, so a rejected face name must leave it without one instead of
    // putting in a default.
    EXPECT_FALSE(fontAtIndex(s, 0));
    setFontFamily(s, "Helvetica", 14, true, false, {0, 9});
    EXPECT_EQ(fontAtIndex(s, 0)->name, "Helvetica-Bold");
    setFont(s, Font::boldSystemFont(13));
    EXPECT_EQ(fontAtIndex(s, 0)->name, "System-Bold");
    EXPECT_TRUE(textIsBoldAtIndex(s, 0));
}

}  // namespace
