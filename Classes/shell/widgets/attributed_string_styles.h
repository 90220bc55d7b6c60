#pragma once
// Convenience constructors, queries and style modifiers over attributed
// strings, for the text-layout attributes the rich-text label draws with.
//
// The forms without a range work on the whole text. Unless said otherwise a
// setter removes the attribute over the range and then sets the new value.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Classes/shell/widgets/paragraph_style.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

using platform::AttributedString;
using platform::TextRange;

// --- constructors and queries

// Nothing for no text.
std::optional<AttributedString> attributedStringWithString(const std::optional<std::string>& text);
std::optional<AttributedString> attributedStringWithAttributedString(const std::optional<AttributedString>& text);

// The whole text laid out within `size`, in whole points one more than the
// layout needs: (floor(width + 1), floor(height + 1)); `fitRange` gets the
// part that fits.
platform::Size sizeConstrainedToSize(const AttributedString& text, platform::Size size, TextRange* fitRange = nullptr);

std::optional<platform::TextFont> fontAtIndex(const AttributedString& text, size_t index,
                                              TextRange* effectiveRange = nullptr);
std::optional<platform::Color> textColorAtIndex(const AttributedString& text, size_t index,
                                                TextRange* effectiveRange = nullptr);
// 0 when there is none.
int32_t textUnderlineStyleAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange = nullptr);
// The low 8 bits (the line style) are not 0; pattern bits alone do not underline.
bool textIsUnderlinedAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange = nullptr);
bool textIsBoldAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange = nullptr);
// Natural (4) when there is no paragraph style.
uint8_t textAlignmentAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange = nullptr);
// Word wrapping (0) when there is no paragraph style.
uint8_t lineBreakModeAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange = nullptr);
ParagraphStyle paragraphStyleAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange = nullptr);
std::optional<std::string> linkAtIndex(const AttributedString& text, size_t index, TextRange* effectiveRange = nullptr);

// --- modifiers

void setFont(AttributedString& text, const platform::Font& font);
void setFont(AttributedString& text, const platform::Font& font, TextRange range);
void setTextFont(AttributedString& text, const platform::TextFont& font, TextRange range);
// Nothing changes when no font of that name can be made.
void setFontName(AttributedString& text, const std::string& name, double size);
void setFontName(AttributedString& text, const std::string& name, double size, TextRange range);
// Nothing changes when the family has no face with those traits.
void setFontFamily(AttributedString& text, const std::string& family, double size, bool bold, bool italic,
                   TextRange range);
void setTextColor(AttributedString& text, platform::Color color);
void setTextColor(AttributedString& text, platform::Color color, TextRange range);
void setTextIsUnderlined(AttributedString& text, bool underlined);
void setTextIsUnderlined(AttributedString& text, bool underlined, TextRange range);
void setTextUnderlineStyle(AttributedString& text, int32_t style, TextRange range);
// Run by run: each run's own font with the trait set or cleared (the label
// font where a run has none); a run whose family has no such face keeps its
// font, with a warning in the log.
void setTextBold(AttributedString& text, bool bold, TextRange range);
void setTextItalics(AttributedString& text, bool italics, TextRange range);
void setTextAlignment(AttributedString& text, uint8_t alignment, uint8_t lineBreakMode);
void setTextAlignment(AttributedString& text, uint8_t alignment, uint8_t lineBreakMode, TextRange range);
// Run by run over the paragraph styles: the block changes each run's style.
void modifyParagraphStyles(AttributedString& text, const std::function<void(ParagraphStyle&)>& block);
void modifyParagraphStylesInRange(AttributedString& text, TextRange range,
                                  const std::function<void(ParagraphStyle&)>& block);
void setParagraphStyle(AttributedString& text, const ParagraphStyle& style);
void setParagraphStyle(AttributedString& text, const ParagraphStyle& style, TextRange range);
// Removes the link over the range, then adds the URL when one is given.
void setLink(AttributedString& text, const std::optional<std::string>& url, TextRange range);
// The kern over the whole text, added without removing first.
void setCharacterSpacing(AttributedString& text, double spacing);
