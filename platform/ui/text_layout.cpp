/*
 * Breaks attributed text into lines and places them in a frame. decodeChars resolves each
 * character's font, advance and paragraph style; layout then cuts paragraphs at "\n", wraps them
 * to the width and builds runs and carets for each line. suggestFrameSizeWithConstraints and
 * createFrame both start from layout and stop at the first line that does not fit the height.
 * String positions are UTF-16 indexes into the whole text, even when only a range is laid out.
 */
#include "platform/ui/text_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/text.h"
#include "platform/ui/font.h"

namespace platform {

namespace {

// Absorbs floating-point noise, so a sum that exactly fills a limit still fits and a height a hair
// above a whole number is not rounded up to the next.
constexpr double kEpsilon = 1e-9;

struct Char {
    char32_t c;
    size_t index;  // UTF-16 index in the whole text
    size_t units;  // 1 or 2
    double advance;
    TextFont font;
    double alignment;
    double lineBreak;
    double lineSpacing;
    double paragraphSpacing;
};

bool isSpace(char32_t c) { return c == ' ' || c == '\t'; }

std::vector<Char> decodeChars(const AttributedString& text, TextRange range) {
    std::vector<Char> out;
    const std::u16string u = utf8ToUtf16(text.string());
    const size_t end = std::min(u.size(), range.location + range.length);
    const TextFont fallback = FontRegistry::uiFont(10);
    for (size_t i = range.location; i < end;) {
        char32_t c = u[i];
        size_t units = 1;
        // Both halves must lie inside the range; a pair cut by its end stays a single unit. For
        // D83D DE00, 0x10000 + 0xF400 + 0x200 gives 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < end && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            units = 2;
        }
        const Attributes& a = text.attributesAtIndex(i);
        // Defaults that stand when an attribute is absent or holds a value of another type.
        Char ch{c, i, units, 0, fallback, kTextAlignmentNatural, kLineBreakByWordWrapping, 0, 0};
        if (auto it = a.find(kCTFontAttributeName); it != a.end())
            if (auto f = std::get_if<TextFont>(&it->second)) ch.font = *f;
        double kern = 0;
        if (auto it = a.find(kCTKernAttributeName); it != a.end())
            if (auto k = std::get_if<double>(&it->second)) kern = *k;
        if (auto it = a.find(kCTParagraphStyleAttributeName); it != a.end())
            if (auto p = std::get_if<TextParagraphStyle>(&it->second)) {
                ch.alignment = p->value(kParagraphStyleAlignment);
                ch.lineBreak = p->value(kParagraphStyleLineBreakMode);
                ch.lineSpacing = p->value(kParagraphStyleLineSpacing);
                ch.paragraphSpacing = p->value(kParagraphStyleParagraphSpacing);
            }
        // Line ends take no width, and no kerning either.
        ch.advance = c == '\n' || c == '\r' ? 0 : characterAdvance(c, ch.font.metricFont()) + kern;
        out.push_back(std::move(ch));
        i += units;
    }
    return out;
}

}  // namespace

double TextRun::typographicBounds(double* ascentOut, double* descentOut, double* leadingOut) const {
    if (ascentOut) *ascentOut = ascent;
    if (descentOut) *descentOut = descent;
    if (leadingOut) *leadingOut = 0;
    return width;
}

double TextLine::typographicBounds(double* ascent, double* descent, double* leading) const {
    if (ascent) *ascent = ascent_;
    if (descent) *descent = descent_;
    if (leading) *leading = 0;
    return width_;
}

size_t TextLine::stringIndexForPosition(double x) const {
    size_t best = 0;
    // The comparison is strict, so a tie keeps the earlier index: with carets 0, 10 and 20, x = 15
    // gives 1.
    for (size_t i = 1; i < carets_.size(); ++i)
        if (std::fabs(carets_[i] - x) < std::fabs(carets_[best] - x)) best = i;
    // A surrogate pair has one caret before it only.
    return range_.location + best;
}

double TextLine::offsetForStringIndex(size_t index) const {
    // Indexes before the line give its first caret, and those past its end give the last one.
    if (index <= range_.location || carets_.empty()) return carets_.empty() ? 0 : carets_.front();
    size_t i = std::min(index - range_.location, carets_.size() - 1);
    return carets_[i];
}

TextFramesetter::TextFramesetter(AttributedString text) : text_(std::move(text)) {}

std::vector<TextFramesetter::Laid> TextFramesetter::layout(TextRange range, double width) const {
    if (range.location > text_.length()) range.location = text_.length();
    // A length of 0 means up to the end of the text, as does a length that runs past it.
    if (range.length == 0 || range.location + range.length > text_.length())
        range.length = text_.length() - range.location;
    std::vector<Char> chars = decodeChars(text_, range);
    std::vector<Laid> out;
    const bool bounded = width > 0;

    // Builds one line from chars [from, to). Characters from visibleTo on, such as trailing
    // spaces, still get carets and run width but do not count in the line's width.
    auto emit = [&](size_t from, size_t to, size_t visibleTo, bool endsParagraph) {
        Laid laid;
        TextLine& line = laid.line;
        size_t startIndex = from < chars.size() ? chars[from].index : range.location + range.length;
        size_t endIndex = to < chars.size() ? chars[to].index : range.location + range.length;
        line.range_ = {startIndex, endIndex - startIndex};
        double x = 0, maxSize = 0;
        line.carets_.push_back(0);
        for (size_t i = from; i < to; ++i) {
            const Char& ch = chars[i];
            maxSize = std::max(maxSize, ch.font.size);
            // A new run starts wherever the font changes, at the current x.
            if (line.runs_.empty() || !(line.runs_.back().font == ch.font))
                line.runs_.push_back({{ch.index, 0}, ch.font, x, 0, 0, 0});
            TextRun& run = line.runs_.back();
            run.range.length += ch.units;
            run.width += ch.advance;
            x += ch.advance;
            // One caret per UTF-16 unit, so carets_ can be indexed by unit offset. An "a" 6 wide
            // and an emoji 12 wide give 0, 6, 6, 18, the first half of the pair repeating the
            // caret before it.
            for (size_t u = 0; u < ch.units; ++u) line.carets_.push_back(u + 1 == ch.units ? x : x - ch.advance);
            if (i + 1 == visibleTo) line.width_ = x;
        }
        if (maxSize == 0) {
            const Char* near = from < chars.size() ? &chars[from] : (from > 0 ? &chars[from - 1] : nullptr);
            maxSize = near ? near->font.size : FontRegistry::uiFont(10).size;
        }
        // The font size serves as ascent and the rest of the height as descent: size 12 gives
        // 14.4, rounded up to 15, so the descent is 3.
        laid.height = std::ceil(1.2 * maxSize - kEpsilon);
        line.ascent_ = maxSize;
        line.descent_ = laid.height - maxSize;
        for (auto& run : line.runs_) {
            run.ascent = run.font.size;
            run.descent = std::ceil(1.2 * run.font.size - kEpsilon) - run.font.size;
        }
        // The line's first character decides alignment and spacing for the whole line.
        const Char* style = from < chars.size() ? &chars[from] : (from > 0 ? &chars[from - 1] : nullptr);
        if (style) {
            laid.alignment = style->alignment;
            laid.spacingAfter = style->lineSpacing + (endsParagraph ? style->paragraphSpacing : 0);
        }
        out.push_back(std::move(laid));
    };

    size_t p = 0;
    const size_t n = chars.size();
    while (p < n) {
        size_t pend = p;
        while (pend < n && chars[pend].c != '\n') ++pend;
        // Taken from the paragraph's first character; every mode except character wrapping breaks
        // at words.
        const bool byWord = chars[p].lineBreak != static_cast<double>(kLineBreakByCharWrapping);
        if (pend == p) {
            emit(p, pend + 1, p, true);  // an empty paragraph: the line holds its "\n"
            p = pend + 1;
            continue;
        }
        size_t start = p;
        while (start < pend) {
            double w = 0;
            size_t i = start, lastBreak = std::string::npos;
            while (i < pend) {
                double adv = chars[i].advance;
                // A space never overflows the line; it stays at the end, and the next line may
                // start after it.
                if (isSpace(chars[i].c)) {
                    lastBreak = i + 1;
                    w += adv;
                    ++i;
                    continue;
                }
                // Requiring i > start puts at least one character on each line, so the loop
                // advances even when the width is narrower than a character.
                if (bounded && w + adv > width + kEpsilon && i > start) break;
                w += adv;
                ++i;
            }
            size_t end = i;
            // Without a space to break at, the word is cut where it overflows. With characters 10
            // wide and a width of 80, "hello world" overflows at "r", goes back to index 6, and
            // the first line is 50 wide without its space.
            if (i < pend && byWord && lastBreak != std::string::npos && lastBreak > start) end = lastBreak;
            end = keepClosingPunctuation([&](size_t k) { return chars[k].c; }, start, end, pend);
            size_t visible = end;
            while (visible > start && isSpace(chars[visible - 1].c)) --visible;
            // Tested on the end after the punctuation adjustment, which may differ from the
            // wrapping point.
            const bool last = end >= pend;
            // The paragraph's last line holds its "\n".
            emit(start, last && pend < n ? pend + 1 : end, visible, last);
            start = end;
        }
        p = pend + 1;
    }
    // No line follows the last one, so it carries no spacing.
    if (!out.empty()) out.back().spacingAfter = 0;
    return out;
}

Size TextFramesetter::suggestFrameSizeWithConstraints(TextRange range, Size constraints, TextRange* fitRange) const {
    auto lines = layout(range, constraints.width);
    // A height of zero or less means no limit here, whereas createFrame takes its path height
    // literally.
    const double limit = constraints.height > 0 ? constraints.height : INFINITY;
    double w = 0, h = 0;
    size_t from = std::min(range.location, text_.length()), to = from;
    for (size_t i = 0; i < lines.size(); ++i) {
        double spacing = i > 0 ? lines[i - 1].spacingAfter : 0;
        if (h + spacing + lines[i].height > limit + kEpsilon) break;
        h += spacing + lines[i].height;
        w = std::max(w, lines[i].line.typographicBounds(nullptr, nullptr, nullptr));
        to = lines[i].line.stringRange().location + lines[i].line.stringRange().length;
    }
    if (fitRange) *fitRange = {from, to - from};
    return {w, h};
}

TextFrame TextFramesetter::createFrame(TextRange range, const Rect& path) const {
    TextFrame frame;
    frame.path_ = path;
    auto lines = layout(range, path.size.width);
    double top = 0;
    size_t from = std::min(range.location, text_.length()), to = from;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) top += lines[i - 1].spacingAfter;
        if (top + lines[i].height > path.size.height + kEpsilon) break;
        Laid& laid = lines[i];
        double ascent = 0;
        double lineWidth = laid.line.typographicBounds(&ascent, nullptr, nullptr);
        double x = 0;
        if (laid.alignment == static_cast<double>(kTextAlignmentRight))
            x = path.size.width - lineWidth;
        else if (laid.alignment == static_cast<double>(kTextAlignmentCenter))
            x = (path.size.width - lineWidth) / 2;
        // The y of a baseline is measured upwards from the bottom of the path: at height 100, a
        // first line with ascent 12 sits at 88. Origins do not include path.origin.
        frame.origins_.push_back({x, path.size.height - (top + ascent)});
        to = laid.line.stringRange().location + laid.line.stringRange().length;
        // The line is moved out last, after its width and range are read; the height and spacing
        // used later stay in laid.
        frame.lines_.push_back(std::move(laid.line));
        top += laid.height;
    }
    frame.visible_ = {from, to - from};
    return frame;
}

}  // namespace platform
