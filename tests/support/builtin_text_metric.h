#pragma once

// Pins the built-in text metric (1 em for a wide character, half an em for
// the others) while it lives, for tests of layout rules whose sizes are
// worked out by hand; the font in use before comes back afterwards.

#include <memory>

#include "platform/ui/glyph_face.h"

namespace testsupport {

class BuiltinTextMetric {
public:
    BuiltinTextMetric() : saved_(platform::GlyphFace::install(nullptr)) {}
    ~BuiltinTextMetric() { platform::GlyphFace::install(saved_); }
    BuiltinTextMetric(const BuiltinTextMetric&) = delete;
    BuiltinTextMetric& operator=(const BuiltinTextMetric&) = delete;

private:
    std::shared_ptr<platform::GlyphFace> saved_;
};

}  // namespace testsupport
