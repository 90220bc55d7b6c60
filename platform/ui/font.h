#pragma once
// Fonts and the one text metric of the headless view system.
//
// Every text size in the system (labels, buttons, text views, text layout,
// sizeWithFont-style measuring) comes from one rule, and the snapshot draws
// with the same advances, so what is measured is what is drawn:
//   - a character advances by its glyph's advance in the font of glyph_face.h
//     (unhinted, linear in the size); a character that font lacks, or every
//     character when no such font is installed, advances by the built-in
//     metric: 1 em (the font size) for East-Asian width W or F (CJK
//     ideographs, kana, hangul, full-width forms, wide emoji), 0.5 em else;
//   - "\n" ends a line; a line is ceil(1.2 x size) points high;
//   - wrapping breaks after spaces (word wrap) or before any character
//     (character wrap); a word wider than the line is broken by characters;
//     spaces at a line break take no width;
//   - closing punctuation (，。、；：？！）」』 and the like) never starts a
//     line: the character before it moves down with it, and when that would
//     leave the line empty the punctuation hangs past the line's end;
//   - truncating modes wrap like word wrap and end the last allowed line with
//     "…" (head and middle modes place it at the start or middle instead).
// Bold and other font names measure the same.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform {

enum class LineBreakMode { WordWrap, CharacterWrap, Clip, TruncateHead, TruncateTail, TruncateMiddle };

enum class TextAlignment { Left, Center, Right };

struct Font {
    std::string name = "System";
    double pointSize = 17;
    bool bold = false;

    static Font systemFont(double size) { return {"System", size, false}; }
    static Font boldSystemFont(double size) { return {"System-Bold", size, true}; }
    static Font withName(const std::string& name, double size);

    double lineHeight() const;
    bool operator==(const Font&) const = default;
};

// Advance of one Unicode scalar value in this font.
double characterAdvance(char32_t c, const Font& font);
bool isWideCharacter(char32_t c);

// Closing punctuation, which never starts a wrapped line.
bool isLineStartProhibited(char32_t c);

// Where a wrapped line that starts at `start` and would end at `end` ends
// instead, so that the next line (from `end`, after any spaces) does not start
// with closing punctuation. `at(i)` is the paragraph's i-th character, `n` its
// length. Every wrapper uses this, so measuring and drawing break alike.
template <class At>
std::size_t keepClosingPunctuation(const At& at, std::size_t start, std::size_t end, std::size_t n) {
    auto blank = [](char32_t c) { return c == ' ' || c == '\t'; };
    std::size_t next = end;
    while (next < n && blank(at(next))) ++next;
    if (next >= n || next <= start || !isLineStartProhibited(at(next))) return end;
    if (next == end) {
        // The punctuation (and any run of it) takes the character before it along.
        std::size_t k = end;
        while (k > start && isLineStartProhibited(at(k))) --k;
        if (k > start && !blank(at(k))) return k;
    }
    // Nothing can move down: the punctuation stays at the end of this line.
    while (next < n && isLineStartProhibited(at(next))) ++next;
    return next;
}

// Width of one line of text (a "\n" is not measured).
double lineWidth(const std::string& utf8, const Font& font);

// Lines of `text` laid out into `width` (<= 0: no wrapping) with at most
// `maxLines` lines (0: no limit). Truncating modes mark the last line with "…"
// when text was left over; Clip and the wrapping modes just stop.
std::vector<std::string> layoutLines(const std::string& text, const Font& font, double width, int maxLines,
                                     LineBreakMode mode);

// The bounding size of `text` laid out in `constraint` (a size of 0 or less in
// one direction leaves it unconstrained). Lines that do not fit the height
// are dropped, but at least one line is kept. Empty text measures (0, 0).
Size sizeWithFont(const std::string& text, const Font& font, Size constraint,
                  LineBreakMode mode = LineBreakMode::WordWrap);
// One line per "\n", unwrapped.
Size sizeWithFont(const std::string& text, const Font& font);

}  // namespace platform
