/*
 * Edits UTF-8 text by ranges counted in UTF-16 units, converting to byte offsets only for the cut
 * itself.
 */
#include "platform/ui/text_input.h"

#include <algorithm>

#include "platform/foundation/text.h"

namespace platform {

std::string replaceUtf16Range(const std::string& text, TextRange range, const std::string& replacement) {
    size_t total = utf16Length(text);
    size_t start = std::min(range.location, total);
    // Limiting the length to what remains keeps start + length from overflowing.
    size_t end = std::min(total, start + std::min(range.length, total - start));
    size_t a = utf8OffsetOfUtf16Index(text, start);
    size_t b = utf8OffsetOfUtf16Index(text, end);
    // An end inside a pair moves back to the pair's start; take the whole pair instead.
    if (end > start && b < text.size() && utf16Length(text.substr(0, b)) < end)
        b = utf8OffsetOfUtf16Index(text, end + 1);
    return text.substr(0, a) + replacement + text.substr(b);
}

size_t replaceUtf16RangeInPlace(std::string& text, size_t& units, TextRange range, const std::string& replacement) {
    const size_t added = utf16Length(replacement);
    // Appending skips the conversion and recount of the whole text, so units must be exact on
    // entry.
    if (range.location >= units) {  // at the end, where a range past it is clamped
        text += replacement;
        units += added;
        return units;
    }
    text = replaceUtf16Range(text, range, replacement);
    // Recounted because widening the range to a whole pair can remove more units than
    // range.length.
    units = utf16Length(text);
    return std::min(units, range.location + added);
}

TextRange backspaceRange(const std::string& text, TextRange sel) {
    if (sel.length > 0) return sel;
    size_t caret = std::min(sel.location, utf16Length(text));
    if (caret == 0) return {0, 0};
    std::u16string u = utf8ToUtf16(text);
    // Steps back over a whole pair: after "a" and an emoji the caret is 3, the start is 1 and the
    // result is {1, 2}.
    size_t start = utf16Boundary(u, caret - 1);
    return {start, caret - start};
}

}  // namespace platform
