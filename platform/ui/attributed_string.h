#pragma once
// Attributed strings: UTF-8 text with attribute runs over UTF-16 ranges, and
// the text-layout paragraph style.
//
// Runs cover the whole text without gaps; neighbouring runs with equal
// attributes are merged, so an effective range is always the longest one.
// Ranges past the end are clamped to the text; an index at or past the end
// has no attributes. Values are compared by content.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/text_font.h"
#include "platform/ui/text_input.h"

namespace platform {

// Settings of a paragraph style, by their platform numbers.
enum ParagraphStyleSpecifier : int {
    kParagraphStyleAlignment = 0,
    kParagraphStyleFirstLineHeadIndent = 1,
    kParagraphStyleHeadIndent = 2,
    kParagraphStyleTailIndent = 3,
    kParagraphStyleLineBreakMode = 6,
    kParagraphStyleLineHeightMultiple = 7,
    kParagraphStyleMaximumLineHeight = 8,
    kParagraphStyleMinimumLineHeight = 9,
    kParagraphStyleLineSpacing = 10,
    kParagraphStyleParagraphSpacing = 11,
    kParagraphStyleParagraphSpacingBefore = 12,
    kParagraphStyleBaseWritingDirection = 13,
};

// Text-layout alignments and line-break modes, by their platform numbers.
enum TextLayoutAlignment : int {
    kTextAlignmentLeft = 0,
    kTextAlignmentRight = 1,
    kTextAlignmentCenter = 2,
    kTextAlignmentJustified = 3,
    kTextAlignmentNatural = 4
};
enum TextLayoutLineBreak : int {
    kLineBreakByWordWrapping = 0,
    kLineBreakByCharWrapping = 1,
    kLineBreakByClipping = 2,
    kLineBreakByTruncatingHead = 3,
    kLineBreakByTruncatingTail = 4,
    kLineBreakByTruncatingMiddle = 5
};

struct ParagraphStyleSetting {
    int specifier;
    double value;
};

// An immutable paragraph style. A setting that was not given reads as its
// default: natural alignment (4), word wrapping (0), natural writing
// direction (-1), 0 for every number.
class TextParagraphStyle {
public:
    TextParagraphStyle() = default;
    explicit TextParagraphStyle(const std::vector<ParagraphStyleSetting>& settings);
    double value(int specifier) const;
    static double defaultValue(int specifier);
    bool operator==(const TextParagraphStyle&) const = default;

private:
    std::map<int, double> values_;
};

inline constexpr const char* kCTFontAttributeName = "CTFont";
inline constexpr const char* kCTForegroundColorAttributeName = "CTForegroundColor";
inline constexpr const char* kCTUnderlineStyleAttributeName = "CTUnderlineStyle";
inline constexpr const char* kCTParagraphStyleAttributeName = "CTParagraphStyle";
inline constexpr const char* kCTKernAttributeName = "CTKern";
inline constexpr const char* kLinkAttributeName = "NSLinkAttributeName";

// Fonts, colours, integers (underline styles), floats (kern), paragraph
// styles and texts (URLs).
using AttributeValue = std::variant<TextFont, Color, long long, double, TextParagraphStyle, std::string>;
using Attributes = std::map<std::string, AttributeValue>;

class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(std::string text, Attributes attributes = {});

    const std::string& string() const { return text_; }
    // In UTF-16 units.
    size_t length() const { return length_; }

    // The attributes at `index` and, when asked, the run they hold over.
    // Past the end: none, with an empty range at the end.
    const Attributes& attributesAtIndex(size_t index, TextRange* effectiveRange = nullptr) const;
    // One attribute at `index` (nullptr when absent) and the longest range
    // around it over which it has that value (or is absent), within `limit`.
    const AttributeValue* attributeAtIndex(const std::string& name, size_t index, TextRange* effectiveRange = nullptr,
                                           std::optional<TextRange> limit = std::nullopt) const;
    template <class T>
    const T* attributeAs(const std::string& name, size_t index, TextRange* effectiveRange = nullptr) const {
        return std::get_if<T>(attributeAtIndex(name, index, effectiveRange));
    }
    // Runs in text order.
    std::vector<std::pair<TextRange, Attributes>> runs() const;
    AttributedString attributedSubstring(TextRange range) const;

    // --- changes (the mutable string's)
    void addAttribute(const std::string& name, const AttributeValue& value, TextRange range);
    void addAttributes(const Attributes& attributes, TextRange range);
    void removeAttribute(const std::string& name, TextRange range);
    void setAttributes(const Attributes& attributes, TextRange range);
    // Inserted text takes the attributes of the character before it (the
    // first character's at the start).
    void replaceCharacters(TextRange range, const std::string& text);
    void appendString(const AttributedString& other);
    // Grouping of changes; nothing is deferred here, the pairs only nest.
    void beginEditing() { ++editing_; }
    void endEditing() {
        if (editing_ > 0) --editing_;
    }

    bool operator==(const AttributedString& o) const { return text_ == o.text_ && runs_ == o.runs_; }

private:
    struct Run {
        size_t length;
        Attributes attributes;
        bool operator==(const Run&) const = default;
    };
    TextRange clamp(TextRange r) const;
    // Makes a run boundary at `index`; returns the index of the run starting there.
    size_t split(size_t index);
    void merge();
    template <class F>
    void forRuns(TextRange range, F&& f);

    std::string text_;
    size_t length_ = 0;
    std::vector<Run> runs_;
    int editing_ = 0;
};

}  // namespace platform
