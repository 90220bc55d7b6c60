/*
 * Resolves fonts against one fixed table of faces. Lookups by name see the whole table, while
 * lookups by family see only faces marked byTraits, and trait copies go through the family lookup.
 * A failed lookup gives an empty optional, but uiFont returns a font for any size.
 */
#include "platform/ui/text_font.h"

namespace platform {

namespace {

struct Face {
    const char* name;
    const char* family;
    unsigned traits;
    bool byTraits;  // offered when asked for by family and traits
};

// Keep the faces of a family next to each other, since familyNames compares only with the last
// name it added.
constexpr Face kFaces[] = {
    {"Helvetica", "Helvetica", 0, true},
    {"Helvetica-Bold", "Helvetica", kFontBoldTrait, true},
    {"Helvetica-Oblique", "Helvetica", kFontItalicTrait, true},
    {"Helvetica-BoldOblique", "Helvetica", kFontBoldTrait | kFontItalicTrait, true},
    {"HelveticaNeue", "Helvetica Neue", 0, true},
    {"HelveticaNeue-Bold", "Helvetica Neue", kFontBoldTrait, true},
    {"HelveticaNeue-Italic", "Helvetica Neue", kFontItalicTrait, true},
    {"HelveticaNeue-BoldItalic", "Helvetica Neue", kFontBoldTrait | kFontItalicTrait, true},
    {"Courier", "Courier", 0, true},
    {"Courier-Bold", "Courier", kFontBoldTrait, true},
    {"Courier-Oblique", "Courier", kFontItalicTrait, true},
    {"Courier-BoldOblique", "Courier", kFontBoldTrait | kFontItalicTrait, true},
    {".HelveticaNeueUI", ".Helvetica NeueUI", 0, true},
    {".HelveticaNeueUI-Bold", ".Helvetica NeueUI", kFontBoldTrait, false},
    {".HelveticaNeueUI-Italic", ".Helvetica NeueUI", kFontItalicTrait, false},
    {"System", ".Helvetica NeueUI", 0, false},
    {"System-Bold", ".Helvetica NeueUI", kFontBoldTrait, false},
};

TextFont make(const Face& f, double size) { return {f.name, f.family, size, f.traits}; }

}  // namespace

std::optional<TextFont> FontRegistry::fontWithName(const std::string& name, double size) {
    // Written as a negation so that NaN is refused along with zero and negative sizes.
    if (!(size > 0)) return std::nullopt;
    for (const auto& f : kFaces)
        if (name == f.name) return make(f, size);
    return std::nullopt;
}

std::optional<TextFont> FontRegistry::fontWithFamily(const std::string& family, unsigned traits, double size) {
    if (!(size > 0)) return std::nullopt;
    // Other trait bits are ignored, not treated as a mismatch.
    traits &= kFontBoldTrait | kFontItalicTrait;
    for (const auto& f : kFaces)
        if (f.byTraits && family == f.family && f.traits == traits) return make(f, size);
    return std::nullopt;
}

std::optional<TextFont> FontRegistry::copyWithSymbolicTraits(const TextFont& font, double size, unsigned value,
                                                             unsigned mask) {
    // Bits outside the mask survive: bold (2) with value 1 and mask 1 gives 3, which for Helvetica
    // finds Helvetica-BoldOblique.
    unsigned traits = (font.traits & ~mask) | (value & mask);
    return fontWithFamily(font.family, traits, size > 0 ? size : font.size);
}

TextFont FontRegistry::uiFont(int /*kind*/, double size) {
    // The dereference relies on this name staying in kFaces and on the size being made positive
    // first.
    return *fontWithName(".HelveticaNeueUI", size > 0 ? size : 17);
}

std::vector<std::string> FontRegistry::familyNames() {
    std::vector<std::string> out;
    for (const auto& f : kFaces)
        if (out.empty() || out.back() != f.family) out.push_back(f.family);
    return out;
}

}  // namespace platform
