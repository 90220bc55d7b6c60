/*
 * Reads and edits the font, colour, underline, paragraph, link and spacing attributes of a string
 * the caller passes in, keeping no state between calls. Getters look at one index and return a
 * copy of the value, or nothing or a default where the attribute is missing. Setters without a
 * range widen to the whole text and mostly end in replaceAttribute. Bold, italic and paragraph
 * edits walk the range run by run instead, so mixed text keeps its other settings. Values are
 * stored by C++ type, so a setter and its getter must use the same one.
 */
#include "Classes/shell/widgets/attributed_string_styles.h"

#include <cmath>

#include "platform/foundation/log.h"
#include "platform/ui/text_layout.h"

using namespace platform;

namespace {

TextRange whole(const AttributedString& text) { return {0, text.length()}; }

// Removing first means the result does not depend on how addAttribute treats a value already
// there.
void replaceAttribute(AttributedString& text, const char* name, const AttributeValue& value, TextRange range) {
    text.removeAttribute(name, range);
    text.addAttribute(name, value, range);
}

std::optional<TextParagraphStyle> platformStyleAt(const AttributedString& text, size_t index,
                                                  TextRange* effectiveRange) {
    if (auto s = text.attributeAs<TextParagraphStyle>(kCTParagraphStyleAttributeName, index, effectiveRange)) return *s;
    return std::nullopt;
}

// Bold and italic differ only in the trait, the fallback face and the warning.
void setTrait(AttributedString& text, unsigned trait, bool on, TextRange range, const char* fallbackName,
              const char* warning) {
    // The break further down leaves just the loop, so endEditing still pairs with this call.
    text.beginEditing();
    size_t index = range.location;
    // Clamped to the text: range {8, 10} on 12 characters ends at 12, and a start at or past the
    // end skips the loop.
    const size_t end = std::min(range.location + range.length, text.length());
    while (index < end) {
        TextRange run;
        const TextFont* found = text.attributeAs<TextFont>(kCTFontAttributeName, index, &run);
        // Copied by value, because the replacement below edits the text the pointer came from.
        // Text without a font is treated as 10 point UI font.
        TextFont font = found ? *found : FontRegistry::uiFont(10);
        // The run found may reach outside the requested range, so both ends are clipped. With
        // range {5, 10} and run {0, 8}, characters 5 to 7 change and the walk goes on at 8.
        size_t partStart = std::max(run.location, range.location);
        size_t partEnd = std::min(run.location + run.length, end);
        // The last argument is the mask and the one before it the new value, so clearing bold
        // passes 0 under the bold mask and leaves italic alone.
        std::optional<TextFont> changed = FontRegistry::copyWithSymbolicTraits(font, font.size, on ? trait : 0, trait);
        if (!changed && font.family == ".Helvetica NeueUI")
            changed = FontRegistry::fontWithName(fallbackName, font.size);
        // A run with no matching variant keeps its old font, and the walk still goes on to later
        // runs.
        if (!changed)
            logFormat(LogLevel::Warning, warning, font.family.c_str());
        else if (partEnd > partStart)
            replaceAttribute(text, kCTFontAttributeName, *changed, {partStart, partEnd - partStart});
        if (run.location + run.length <= index) break;  // never loop on an empty run
        index = run.location + run.length;
    }
    text.endEditing();
}

}  // namespace

// No text gives nothing, while an empty string gives an empty attributed string, so callers can
// tell them apart.
std::optional<AttributedString> attributedStringWithString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return AttributedString(*text);
}

std::optional<AttributedString> attributedStringWithAttributedString(const std::optional<AttributedString>& text) {
    return text;
}

Size sizeConstrainedToSize(const AttributedString& text, Size size, TextRange* fitRange) {
    TextFramesetter framesetter(text);
    Size s = framesetter.suggestFrameSizeWithConstraints({0, 0}, size, fitRange);
    // Rounds up past the suggested size: 99.2 becomes 100, and an exact 100 becomes 101. The
    // result can therefore exceed the constraint passed in by up to a point.
    return {std::floor(s.width + 1), std::floor(s.height + 1)};
}

std::optional<TextFont> fontAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange) {
    if (auto f = text.attributeAs<TextFont>(kCTFontAttributeName, index, effectiveRange)) return *f;
    return std::nullopt;
}

std::optional<Color> textColorAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange) {
    if (auto c = text.attributeAs<Color>(kCTForegroundColorAttributeName, index, effectiveRange)) return *c;
    return std::nullopt;
}

int32_t textUnderlineStyleAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange) {
    auto v = text.attributeAs<long long>(kCTUnderlineStyleAttributeName, index, effectiveRange);
    return v ? static_cast<int32_t>(*v) : 0;
}

bool textIsUnderlinedAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange) {
    // The low byte alone decides: 0x0101 counts as underlined, 0x0100 does not.
    return (textUnderlineStyleAtIndex(text, index, effectiveRange) & 0xFF) != 0;
}

bool textIsBoldAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange) {
    auto f = fontAtIndex(text, index, effectiveRange);
    return f && (f->traits & kFontBoldTrait) != 0;
}

uint8_t textAlignmentAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange) {
    auto s = platformStyleAt(text, index, effectiveRange);
    return s ? static_cast<uint8_t>(s->value(kParagraphStyleAlignment)) : uint8_t(kTextAlignmentNatural);
}

uint8_t lineBreakModeAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange) {
    auto s = platformStyleAt(text, index, effectiveRange);
    return s ? static_cast<uint8_t>(s->value(kParagraphStyleLineBreakMode)) : uint8_t(kLineBreakByWordWrapping);
}

// Text without a style still yields a ParagraphStyle, built from an empty optional, so the result
// does not show whether one was set.
ParagraphStyle paragraphStyleAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange) {
    return ParagraphStyle(platformStyleAt(text, index, effectiveRange));
}

std::optional<std::string> linkAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange) {
    if (auto l = text.attributeAs<std::string>(kLinkAttributeName, index, effectiveRange)) return *l;
    return std::nullopt;
}

void setFont(AttributedString& text, const Font& font) { setFont(text, font, whole(text)); }

// Passes on just the name and point size, so an unknown name leaves the text as it was.
void setFont(AttributedString& text, const Font& font, TextRange range) {
    setFontName(text, font.name, font.pointSize, range);
}

void setTextFont(AttributedString& text, const TextFont& font, TextRange range) {
    replaceAttribute(text, kCTFontAttributeName, font, range);
}

void setFontName(AttributedString& text, const std::string& name, double size) {
    setFontName(text, name, size, whole(text));
}

void setFontName(AttributedString& text, const std::string& name, double size, TextRange range) {
    // A failed lookup changes nothing and logs nothing; the old font stays.
    if (auto f = FontRegistry::fontWithName(name, size)) setTextFont(text, *f, range);
}

void setFontFamily(AttributedString& text, const std::string& family, double size, bool bold, bool italic,
                   TextRange range) {
    // The two bits combine, so bold and italic together ask for one face with both, and neither
    // asks for traits 0.
    unsigned traits = (italic ? kFontItalicTrait : 0u) | (bold ? kFontBoldTrait : 0u);
    if (auto f = FontRegistry::fontWithFamily(family, traits, size)) setTextFont(text, *f, range);
}

void setTextColor(AttributedString& text, Color color) { setTextColor(text, color, whole(text)); }

void setTextColor(AttributedString& text, Color color, TextRange range) {
    replaceAttribute(text, kCTForegroundColorAttributeName, color, range);
}

void setTextIsUnderlined(AttributedString& text, bool underlined) {
    setTextIsUnderlined(text, underlined, whole(text));
}

// Replaces the complete style, pattern bits included: 0x0101 switched on again becomes 1.
// Switching off stores 0 instead of removing the attribute, which the getter reads the same way as
// a missing one.
void setTextIsUnderlined(AttributedString& text, bool underlined, TextRange range) {
    setTextUnderlineStyle(text, underlined ? 1 : 0, range);
}

void setTextUnderlineStyle(AttributedString& text, int32_t style, TextRange range) {
    // Widened to long long because textUnderlineStyleAtIndex asks for that type.
    replaceAttribute(text, kCTUnderlineStyleAttributeName, static_cast<long long>(style), range);
}

void setTextBold(AttributedString& text, bool bold, TextRange range) {
    // The warning is a format string and needs its single %s, which setTrait fills with the family
    // name.
    setTrait(text, kFontBoldTrait, bold, range, ".HelveticaNeueUI-Bold",
             "[AttributedLabel] Warning: can't find a bold font variant for font family %s. Try another font "
             "family (like Helvetica) instead.");
}

void setTextItalics(AttributedString& text, bool italics, TextRange range) {
    setTrait(text, kFontItalicTrait, italics, range, ".HelveticaNeueUI-Italic",
             "[AttributedLabel] Warning: can't find an italic font variant for font family %s. Try another font "
             "family (like Helvetica) instead.");
}

void setTextAlignment(AttributedString& text, uint8_t alignment, uint8_t lineBreakMode) {
    setTextAlignment(text, alignment, lineBreakMode, whole(text));
}

void setTextAlignment(AttributedString& text, uint8_t alignment, uint8_t lineBreakMode, TextRange range) {
    // Going through the existing styles keeps their other settings, such as spacing, but alignment
    // and line break mode are overwritten together.
    modifyParagraphStylesInRange(text, range, [&](ParagraphStyle& s) {
        s.textAlignment = alignment;
        s.lineBreakMode = lineBreakMode;
    });
}

void modifyParagraphStyles(AttributedString& text, const std::function<void(ParagraphStyle&)>& block) {
    modifyParagraphStylesInRange(text, whole(text), block);
}

// Calls the block once per run of equal style, not once per paragraph, and not at all for an empty
// range.
void modifyParagraphStylesInRange(AttributedString& text, TextRange range,
                                  const std::function<void(ParagraphStyle&)>& block) {
    text.beginEditing();
    size_t index = range.location;
    const size_t end = std::min(range.location + range.length, text.length());
    while (index < end) {
        TextRange run;
        std::optional<TextParagraphStyle> current;
        // get_if returns null for a null pointer as well as for another type, so text without a
        // style leaves current empty. The last argument limits the run to the rest of the range;
        // the write below relies on that, as it does no clipping of its own.
        if (auto s = std::get_if<TextParagraphStyle>(
                text.attributeAtIndex(kCTParagraphStyleAttributeName, index, &run, TextRange{index, end - index})))
            current = *s;
        ParagraphStyle style(current);
        block(style);
        setParagraphStyle(text, style, run);
        // An empty run would leave index where it is and loop forever.
        if (run.location + run.length <= index) break;
        index = run.location + run.length;
    }
    text.endEditing();
}

void setParagraphStyle(AttributedString& text, const ParagraphStyle& style) {
    setParagraphStyle(text, style, whole(text));
}

// Puts one style over the range, so differences between its runs are lost; use
// modifyParagraphStylesInRange to keep them.
void setParagraphStyle(AttributedString& text, const ParagraphStyle& style, TextRange range) {
    replaceAttribute(text, kCTParagraphStyleAttributeName, style.createCTParagraphStyle(), range);
}

// Passing no URL just clears the links in the range.
void setLink(AttributedString& text, const std::optional<std::string>& url, TextRange range) {
    text.removeAttribute(kLinkAttributeName, range);
    if (url) text.addAttribute(kLinkAttributeName, *url, range);
}

void setCharacterSpacing(AttributedString& text, double spacing) {
    // A spacing of 0 is stored like other values and does not remove the attribute.
    text.addAttribute(kCTKernAttributeName, spacing, whole(text));
}
