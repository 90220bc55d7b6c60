#pragma once
// The font that text is measured and drawn with: one outline font that has
// Chinese characters, found through fontconfig (a sans-serif face for
// Simplified Chinese) or named by the CORVANE_FONT setting (a font file), and
// read by FreeType.
//
// Measuring (font.h) and drawing (the snapshot) both ask the process-wide
// face, so a text is as wide on the screen as the layout measured it.
// Advances are the font's own, unhinted, and scale linearly with the size.
// Without a usable font (none installed, or CORVANE_FONT naming something
// that is not a font with Chinese characters) one warning says so on the
// device log and the built-in metric and pixel font stand in; characters the
// font has no glyph for use them too.
//
// Thread-safe. One lock guards the FreeType face and the advance cache; the
// font file is read into memory before, so no file I/O happens under it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/thread_annotations.h"
#include "platform/ui/font.h"

namespace platform {

// The built-in metric alone: what characterAdvance gives without a font
// (1 em for a wide character, half an em for the others).
double builtinAdvance(char32_t c, const Font& font);

class GlyphFace {
public:
    // The anti-aliased coverage of one glyph, placed in the pixels it covers.
    struct Coverage {
        int left = 0, top = 0, width = 0, height = 0;
        std::vector<std::uint8_t> alpha;  // width x height, row by row
    };

    ~GlyphFace();
    GlyphFace(const GlyphFace&) = delete;
    GlyphFace& operator=(const GlyphFace&) = delete;

    // The face `index` of the font file at `path`; nullptr with `error` set
    // when it cannot be read, is no font, or has no Chinese characters.
    static std::shared_ptr<GlyphFace> open(const std::string& path, int index, std::string* error = nullptr);
    // The file CORVANE_FONT names when it is set, else fontconfig's choice.
    static std::shared_ptr<GlyphFace> find(std::string* error = nullptr);
    // Why the font CORVANE_FONT names cannot be used, or nothing (also when it
    // is not set: a machine without a font falls back to the built-in metric).
    static std::string settingProblem();
    // The process-wide face, found at first use; nullptr: the built-in metric.
    static std::shared_ptr<GlyphFace> current();
    // Makes `face` the process-wide one (nullptr: the built-in metric) and
    // returns the one before, for tests that pin the built-in metric.
    static std::shared_ptr<GlyphFace> install(std::shared_ptr<GlyphFace> face);
    // The next current() looks the font up again (and warns again when it
    // finds none), so a test can change CORVANE_FONT.
    static void forgetCurrent();

    // The font file it was read from.
    const std::string& file() const { return file_; }
    // Advance of `c` in ems; nothing when the font has no glyph for it.
    std::optional<double> advance(char32_t c) const;
    // Distances above and below the baseline, in ems (both positive).
    double ascent() const { return ascent_; }
    double descent() const { return descent_; }
    // `c` drawn `emX` by `emY` pixels large with its origin (the left end of
    // its baseline) at pixel position (x, y); thickened when `bold`. Nothing
    // when the font has no glyph for it; an empty coverage for a blank one.
    std::optional<Coverage> render(char32_t c, double emX, double emY, double x, double y, bool bold) const;

private:
    struct State;
    GlyphFace(std::unique_ptr<State> state, std::string file);

    mutable Mutex mutex_;
    std::unique_ptr<State> state_ PT_GUARDED_BY(mutex_);
    double ascent_ = 0.8, descent_ = 0.2;
    std::string file_;
};

}  // namespace platform
