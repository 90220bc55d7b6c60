#pragma once
// ParagraphStyle: the twelve paragraph settings as a plain value that reads
// from and writes to the text layout's paragraph style.

#include <cstdint>
#include <optional>

#include "platform/ui/attributed_string.h"

class ParagraphStyle {
public:
    // The defaults of an empty platform style: natural alignment, word
    // wrapping, natural writing direction, 0 for every number.
    ParagraphStyle() : ParagraphStyle(std::nullopt) {}
    explicit ParagraphStyle(const std::optional<platform::TextParagraphStyle>& style);
    static ParagraphStyle defaultParagraphStyle() { return {}; }
    static ParagraphStyle paragraphStyleWithCTParagraphStyle(const std::optional<platform::TextParagraphStyle>& s) {
        return ParagraphStyle(s);
    }
    // A platform style holding all twelve settings.
    platform::TextParagraphStyle createCTParagraphStyle() const;

    double lineSpacing = 0;
    double paragraphSpacing = 0;
    uint8_t textAlignment = platform::kTextAlignmentNatural;
    uint8_t lineBreakMode = platform::kLineBreakByWordWrapping;
    double firstLineHeadIndent = 0;
    double headIndent = 0;
    double tailIndent = 0;
    int8_t baseWritingDirection = -1;
    double minimumLineHeight = 0;
    double maximumLineHeight = 0;
    double lineHeightMultiple = 0;
    double paragraphSpacingBefore = 0;

    bool operator==(const ParagraphStyle&) const = default;
};
