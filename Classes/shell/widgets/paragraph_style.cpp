/*
 * Converts paragraph settings both ways: the constructor reads each of the twelve out of a
 * platform style, and createCTParagraphStyle builds a new style from the fields. The two lists
 * must stay in step, since a setting missing from either one is lost on a round trip.
 */
#include "Classes/shell/widgets/paragraph_style.h"

using namespace platform;

ParagraphStyle::ParagraphStyle(const std::optional<TextParagraphStyle>& style) {
    // No style reads the same as an empty one, so the lookups below decide every field and
    // override the initialisers in the class.
    TextParagraphStyle s = style.value_or(TextParagraphStyle());
    lineSpacing = s.value(kParagraphStyleLineSpacing);
    paragraphSpacing = s.value(kParagraphStyleParagraphSpacing);
    textAlignment = static_cast<uint8_t>(s.value(kParagraphStyleAlignment));
    lineBreakMode = static_cast<uint8_t>(s.value(kParagraphStyleLineBreakMode));
    firstLineHeadIndent = s.value(kParagraphStyleFirstLineHeadIndent);
    headIndent = s.value(kParagraphStyleHeadIndent);
    tailIndent = s.value(kParagraphStyleTailIndent);
    // Signed, unlike the two casts above: the default direction is -1, which an unsigned byte
    // cannot hold.
    baseWritingDirection = static_cast<int8_t>(s.value(kParagraphStyleBaseWritingDirection));
    minimumLineHeight = s.value(kParagraphStyleMinimumLineHeight);
    maximumLineHeight = s.value(kParagraphStyleMaximumLineHeight);
    lineHeightMultiple = s.value(kParagraphStyleLineHeightMultiple);
    paragraphSpacingBefore = s.value(kParagraphStyleParagraphSpacingBefore);
}

TextParagraphStyle ParagraphStyle::createCTParagraphStyle() const {
    return TextParagraphStyle({
        {kParagraphStyleLineSpacing, lineSpacing},
        {kParagraphStyleParagraphSpacing, paragraphSpacing},
        {kParagraphStyleAlignment, static_cast<double>(textAlignment)},
        {kParagraphStyleLineBreakMode, static_cast<double>(lineBreakMode)},
        {kParagraphStyleFirstLineHeadIndent, firstLineHeadIndent},
        {kParagraphStyleHeadIndent, headIndent},
        {kParagraphStyleTailIndent, tailIndent},
        {kParagraphStyleBaseWritingDirection, static_cast<double>(baseWritingDirection)},
        {kParagraphStyleMinimumLineHeight, minimumLineHeight},
        {kParagraphStyleMaximumLineHeight, maximumLineHeight},
        {kParagraphStyleLineHeightMultiple, lineHeightMultiple},
        {kParagraphStyleParagraphSpacingBefore, paragraphSpacingBefore},
    });
}
