// Text shown on screens comes from servers: measuring and truncating any
// bytes must not crash, and sizes must respect the box they were given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    double width = data[0];
    int lines = data[1] % 5;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    platform::Font font = platform::Font::systemFont(10);
    for (auto mode : {platform::LineBreakMode::WordWrap, platform::LineBreakMode::CharacterWrap,
                      platform::LineBreakMode::TruncateTail, platform::LineBreakMode::TruncateHead,
                      platform::LineBreakMode::TruncateMiddle}) {
        auto out = platform::layoutLines(text, font, width, lines, mode);
        if (lines > 0 && out.size() > static_cast<size_t>(lines)) __builtin_trap();
        platform::Size s = platform::sizeWithFont(text, font, {width, 0}, mode);
        if (width > 0 && s.width > width) __builtin_trap();
    }
    return 0;
}
