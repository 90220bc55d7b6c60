#pragma once
// The text-layout stand-in: framesetters, frames, lines and runs over an
// attributed string, measured with the one text metric (font.h).
//
// Per character: the advance of the run's font (the label font of 17 points
// where there is none) plus the run's kern. A line is ceil(1.2 x the largest
// font size on it) high; its ascent is that size and its descent the rest.
// Paragraphs end at "\n". Lines break by the paragraph style's line-break
// mode: character wrapping breaks before any character, every other mode
// wraps by words (after spaces; a word wider than the line is broken by
// characters); spaces at a break take no width. The style's alignment places
// each line (right, centre; the others start at the left), its line spacing
// goes between lines and its paragraph spacing after each paragraph. The
// other settings are kept but do not change the layout.
//
// Frames use the layout engine's coordinates: y grows upwards, and a line's
// origin is its baseline's left end relative to the frame's rectangle
// (lines from the top of the rectangle down). A frame holds the lines that
// fit the rectangle's height entirely.

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/ui/attributed_string.h"
#include "platform/ui/geometry.h"

namespace platform {

struct TextRun {
    TextRange range;
    TextFont font;
    double x = 0;  // from the line's origin
    double width = 0;
    double ascent = 0, descent = 0;
    double typographicBounds(double* ascentOut, double* descentOut, double* leadingOut) const;
};

class TextLine {
public:
    TextRange stringRange() const { return range_; }
    const std::vector<TextRun>& glyphRuns() const { return runs_; }
    // Width without the spaces at its end; ascent, descent and leading (0).
    double typographicBounds(double* ascent, double* descent, double* leading) const;
    // The caret index nearest to `x` (from the line's origin), within the line.
    size_t stringIndexForPosition(double x) const;
    // How far from the line's origin the caret before `index` stands.
    double offsetForStringIndex(size_t index) const;

private:
    friend class TextFramesetter;
    TextRange range_;
    std::vector<TextRun> runs_;
    std::vector<double> carets_;  // carets_[i]: x before unit range_.location + i; one more at the end
    double width_ = 0, ascent_ = 0, descent_ = 0;
};

class TextFrame {
public:
    const std::vector<TextLine>& lines() const { return lines_; }
    // One origin per line, relative to the path's rectangle.
    const std::vector<Point>& lineOrigins() const { return origins_; }
    Rect path() const { return path_; }
    TextRange visibleStringRange() const { return visible_; }

private:
    friend class TextFramesetter;
    std::vector<TextLine> lines_;
    std::vector<Point> origins_;
    Rect path_;
    TextRange visible_;
};

class TextFramesetter {
public:
    explicit TextFramesetter(AttributedString text);
    // The size the text of `range` (length 0: to the end) needs within
    // `constraints` (the width wraps; lines past the height are left out), and
    // the range that fits.
    Size suggestFrameSizeWithConstraints(TextRange range, Size constraints, TextRange* fitRange = nullptr) const;
    TextFrame createFrame(TextRange range, const Rect& path) const;

private:
    struct Laid {
        TextLine line;
        double height = 0;        // line height
        double spacingAfter = 0;  // line or paragraph spacing before the next line
        double alignment = kTextAlignmentNatural;
    };
    std::vector<Laid> layout(TextRange range, double width) const;
    AttributedString text_;
};

}  // namespace platform
