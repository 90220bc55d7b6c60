/*
 * Measures text and breaks it into lines. UTF-8 is decoded into glyphs that keep their source
 * bytes, each paragraph is wrapped into index ranges over those glyphs, and the ranges are joined
 * back into strings. Wrapping, truncation and measuring all add up characterAdvance, so they agree
 * on what fits. sizeWithFont turns a height into a line limit, lets layoutLines do the work and
 * measures the lines it returns.
 */
#include "platform/ui/font.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/glyph_face.h"

namespace platform {

namespace {

// Keeps the scalar for measuring beside its bytes for output, so joining lines needs no
// re-encoding.
struct Glyph {
    char32_t c;
    std::string bytes;
};

// Invalid bytes become U+FFFD each, so measuring never fails on bad input.
std::vector<Glyph> decode(const std::string& s) {
    std::vector<Glyph> out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length: 0xE4 >> 4 is 14, so three bytes. A stray
        // continuation byte such as 0x80 matches no case and gets 0.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // A sequence cut off by the end of the string fails here, before the loop could read past
        // it.
        bool ok = len != 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (cb & 0x3F);
        }
        if (!ok) {
            out.push_back({0xFFFD, "\xEF\xBF\xBD"});
            // Skips one byte, not the whole claimed length, so a good character after a broken
            // lead byte survives: 0xE4 followed by "A" gives U+FFFD, then "A".
            ++i;
            continue;
        }
        out.push_back({c, s.substr(i, len)});
        i += len;
    }
    return out;
}

std::string join(const std::vector<Glyph>& g, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to && i < g.size(); ++i) s += g[i].bytes;
    return s;
}

double width(const std::vector<Glyph>& g, size_t from, size_t to, const Font& f) {
    double w = 0;
    for (size_t i = from; i < to && i < g.size(); ++i) w += characterAdvance(g[i].c, f);
    return w;
}

bool isSpace(char32_t c) { return c == ' ' || c == '\t'; }

// Wraps one paragraph (no "\n") into lines, returned as glyph ranges.
std::vector<std::pair<size_t, size_t>> wrap(const std::vector<Glyph>& g, const Font& f, double maxWidth, bool byWord) {
    std::vector<std::pair<size_t, size_t>> lines;
    size_t start = 0;
    const size_t n = g.size();
    if (n == 0) {
        // An empty paragraph still takes up a line, so "a\n\nb" lays out as three.
        lines.push_back({0, 0});
        return lines;
    }
    while (start < n) {
        double w = 0;
        size_t i = start;
        size_t lastBreak = std::string::npos;  // index after the last space seen
        while (i < n) {
            double adv = characterAdvance(g[i].c, f);
            if (isSpace(g[i].c)) {
                // Spaces are taken without a width check, so a run of them may pass the edge; the
                // next visible character then causes the break.
                lastBreak = i + 1;
                w += adv;
                ++i;
                continue;
            }
            // The i > start test lets a character wider than the line stand alone, so each pass
            // moves forward and the outer loop ends. The 1e-9 absorbs rounding in the summed
            // advances.
            if (maxWidth > 0 && w + adv > maxWidth + 1e-9 && i > start) break;
            w += adv;
            ++i;
        }
        size_t end = i;
        // Steps back to the last space only if text remains. With every advance 5 and a width of
        // 25, "ab cde" stops at "e", goes back to index 3 and yields "ab" and "cde".
        if (i < n && byWord && lastBreak != std::string::npos && lastBreak > start) end = lastBreak;
        // May move the end either way, but it stays beyond start, which keeps the loop advancing.
        end = keepClosingPunctuation([&](size_t k) { return g[k].c; }, start, end, n);
        size_t visibleEnd = end;
        while (visibleEnd > start && isSpace(g[visibleEnd - 1].c)) --visibleEnd;
        // The stored range leaves out trailing spaces, while the next line continues from the
        // untrimmed end.
        lines.push_back({start, visibleEnd});
        start = end;
        // A break inside a run of spaces swallows the rest of the run.
        while (start < n && isSpace(g[start].c) && start > 0 && end < n) ++start;
    }
    return lines;
}

const char* kEllipsis = "\xE2\x80\xA6";

}  // namespace

// Boldness is read from the name, where only the spellings "Bold" and "bold" count.
Font Font::withName(const std::string& name, double size) {
    bool bold = name.find("Bold") != std::string::npos || name.find("bold") != std::string::npos;
    return {name, size, bold};
}

bool isLineStartProhibited(char32_t c) {
    switch (c) {
        case 0xFF0C:  // ，
        case 0x3002:  // 。
        case 0x3001:  // 、
        case 0xFF1B:  // ；
        case 0xFF1A:  // ：
        case 0xFF1F:  // ？
        case 0xFF01:  // ！
        case 0xFF09:  // ）
        case 0x300D:  // 」
        case 0x300F:  // 』
        case 0x3011:  // 】
        case 0x300B:  // 》
        case 0x3009:  // 〉
        case 0x3015:  // 〕
        case 0xFF3D:  // ］
        case 0xFF5D:  // ｝
        case 0xFF0E:  // ．
        case 0x201D:  // ”
        case 0x2019:  // ’
            return true;
        default: return false;
    }
}

// The small subtraction keeps a product that rounding left just above a whole number from gaining
// a point. Size 17 gives 20.4, so 21.
double Font::lineHeight() const { return std::ceil(1.2 * pointSize - 1e-9); }

// Bounds are inclusive. Half-width forms from U+FF61 on lie outside the table and count as narrow.
bool isWideCharacter(char32_t c) {
    struct R {
        char32_t lo, hi;
    };
    static const R ranges[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (const auto& r : ranges)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

double builtinAdvance(char32_t c, const Font& font) {
    if (c == '\n' || c == '\r') return 0;
    return isWideCharacter(c) ? font.pointSize : font.pointSize / 2;
}

double characterAdvance(char32_t c, const Font& font) {
    // Line breaks are settled before the face is asked, so a glyph it may have for them adds no
    // width.
    if (c == '\n' || c == '\r') return 0;
    if (const auto face = GlyphFace::current())
        if (const auto ems = face->advance(c)) return *ems * font.pointSize;
    return builtinAdvance(c, font);
}

double lineWidth(const std::string& utf8, const Font& font) {
    auto g = decode(utf8);
    return width(g, 0, g.size(), font);
}

std::vector<std::string> layoutLines(const std::string& text, const Font& font, double maxWidth, int maxLines,
                                     LineBreakMode mode) {
    std::vector<std::string> out;
    // Empty text has no lines at all, whereas a lone "\n" has two empty ones.
    if (text.empty()) return out;
    auto all = decode(text);
    // Paragraphs end at "\n"; "\r\n" counts as one break.
    std::vector<std::vector<Glyph>> paragraphs(1);
    for (auto& g : all) {
        if (g.c == '\n') {
            // Only a "\r" right before the "\n" is dropped; one elsewhere stays in the text with
            // zero width.
            if (!paragraphs.back().empty() && paragraphs.back().back().c == '\r') paragraphs.back().pop_back();
            paragraphs.emplace_back();
        } else {
            paragraphs.back().push_back(g);
        }
    }
    // Clip and the truncating modes also wrap by word; CharacterWrap alone ignores spaces as break
    // points.
    const bool byWord = mode != LineBreakMode::CharacterWrap;
    const bool truncating = mode == LineBreakMode::TruncateHead || mode == LineBreakMode::TruncateTail ||
                            mode == LineBreakMode::TruncateMiddle;
    // Every laid-out line, with where it starts in its paragraph, so the last
    // line can be truncated with all the text that follows it.
    struct Line {
        size_t paragraph, from, to;
    };
    std::vector<Line> lines;
    for (size_t p = 0; p < paragraphs.size(); ++p)
        for (auto [a, b] : wrap(paragraphs[p], font, maxWidth, byWord)) lines.push_back({p, a, b});
    size_t limit = maxLines > 0 ? static_cast<size_t>(maxLines) : lines.size();
    bool leftOver = lines.size() > limit;
    for (size_t i = 0; i < lines.size() && i < limit; ++i)
        out.push_back(join(paragraphs[lines[i].paragraph], lines[i].from, lines[i].to));
    if (!truncating || out.empty()) return out;

    const Line& last = lines[out.size() - 1];
    double shownWidth = width(paragraphs[last.paragraph], last.from, last.to, font);
    // Nothing was cut if no line was dropped and the last one fits. It can be too wide even so,
    // through hanging punctuation or a single character wider than the line.
    if (!leftOver && (maxWidth <= 0 || shownWidth <= maxWidth + 1e-9)) return out;
    // The rest of the text from the last line on; later paragraphs join with a space.
    std::vector<Glyph> g(paragraphs[last.paragraph].begin() + static_cast<long>(last.from),
                         paragraphs[last.paragraph].end());
    for (size_t p = last.paragraph + 1; p < paragraphs.size(); ++p) {
        g.push_back({' ', " "});
        g.insert(g.end(), paragraphs[p].begin(), paragraphs[p].end());
    }
    const double ell = characterAdvance(0x2026, font);
    double full = width(g, 0, g.size(), font);
    // Without a width limit the remaining text's own width stands in, so room must still be made
    // for the ellipsis: with every advance 5, "ab\ncd" limited to one line becomes "ab c…".
    double room = (maxWidth > 0 ? maxWidth : full) - ell;
    std::string& target = out.back();
    if (mode == LineBreakMode::TruncateTail) {
        // If not even one character fits, k stays 0 and the line is the ellipsis alone.
        size_t k = 0;
        double w = 0;
        while (k < g.size() && w + characterAdvance(g[k].c, font) <= room + 1e-9) w += characterAdvance(g[k++].c, font);
        while (k > 0 && isSpace(g[k - 1].c)) --k;
        target = join(g, 0, k) + kEllipsis;
    } else if (mode == LineBreakMode::TruncateHead) {
        // Collects from the end backwards, then drops spaces that would follow the ellipsis.
        size_t k = g.size();
        double w = 0;
        while (k > 0 && w + characterAdvance(g[k - 1].c, font) <= room + 1e-9) w += characterAdvance(g[--k].c, font);
        while (k < g.size() && isSpace(g[k].c)) ++k;
        target = std::string(kEllipsis) + join(g, k, g.size());
    } else {
        // Takes characters from the front and back in turn and stops at the first that does not
        // fit. With room for four equal advances, "abcdef" becomes "ab…ef".
        size_t head = 0, tail = g.size();
        double w = 0;
        bool front = true;
        while (head < tail) {
            const Glyph& next = front ? g[head] : g[tail - 1];
            double adv = characterAdvance(next.c, font);
            if (w + adv > room + 1e-9) break;
            w += adv;
            front ? ++head : --tail;
            front = !front;
        }
        target = join(g, 0, head) + kEllipsis + join(g, tail, g.size());
    }
    return out;
}

Size sizeWithFont(const std::string& text, const Font& font, Size constraint, LineBreakMode mode) {
    if (text.empty()) return {0, 0};
    const double lh = font.lineHeight();
    int maxLines = 0;
    // At 17 points a line is 21 high, so a height of 50 allows two lines, and a height of 10 still
    // allows one.
    if (constraint.height > 0) maxLines = std::max(1, static_cast<int>(std::floor(constraint.height / lh + 1e-9)));
    auto lines = layoutLines(text, font, constraint.width, maxLines, mode);
    double w = 0;
    for (auto& l : lines) w = std::max(w, lineWidth(l, font));
    // Hanging punctuation can make a line wider than the constraint; the reported width is capped
    // all the same.
    if (constraint.width > 0) w = std::min(w, constraint.width);
    return {w, lh * static_cast<double>(lines.size())};
}

Size sizeWithFont(const std::string& text, const Font& font) { return sizeWithFont(text, font, {0, 0}); }

}  // namespace platform
