#pragma once
// Text-layout fonts and the small font registry behind them.
//
// A TextFont is one face of a family at a size, with symbolic traits (italic
// 1, bold 2). The registry knows a few families and their faces, found by
// face name or by family and traits. Faces measure by the one text metric of
// font.h (bold and italic measure as regular).
//
// The user-interface family ".Helvetica NeueUI" offers only its regular face
// by traits; its bold and italic faces are reachable by name only, as on the
// phone, so callers that ask for a trait copy must fall back to the name.
// The plain fonts of labels ("System", "System-Bold") are names of that family.

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/font.h"

namespace platform {

enum FontSymbolicTraits : unsigned { kFontItalicTrait = 1, kFontBoldTrait = 2 };

struct TextFont {
    std::string name;
    std::string family;
    double size = 12;
    unsigned traits = 0;

    bool isBold() const { return (traits & kFontBoldTrait) != 0; }
    bool isItalic() const { return (traits & kFontItalicTrait) != 0; }
    // The font the one metric measures with.
    Font metricFont() const { return {name, size, isBold()}; }
    bool operator==(const TextFont&) const = default;
};

class FontRegistry {
public:
    // A face by its name; nothing for a name the registry does not know or a size <= 0.
    static std::optional<TextFont> fontWithName(const std::string& name, double size);
    // The face of `family` whose traits are exactly `traits` (bold and italic bits).
    static std::optional<TextFont> fontWithFamily(const std::string& family, unsigned traits, double size);
    // `font` at `size` with the traits under `mask` taken from `value`; nothing
    // when its family offers no face with the resulting traits.
    static std::optional<TextFont> copyWithSymbolicTraits(const TextFont& font, double size, unsigned value,
                                                          unsigned mask);
    // The user-interface font of a kind; kind 10 is the label font. A size of 0
    // gives the kind's default size (17 for every kind here).
    static TextFont uiFont(int kind, double size = 0);
    static std::vector<std::string> familyNames();
};

}  // namespace platform
