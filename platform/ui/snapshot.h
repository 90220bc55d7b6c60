#pragma once
// The snapshot: the view tree of a window drawn into pixels, as a person
// would see the phone's screen, and written as a PNG.
//
// Every visible view is drawn in tree order from what its last display
// recorded (backgrounds, borders, images, text, lines), moved by its place in
// the window, clipped by the ancestors that clip to their bounds and faded by
// its own and its ancestors' alpha. Stretchable images are stretched in their
// middle only. Alerts and sheets dim the window below them. There are no
// glyph outlines in the system: text is drawn with a small built-in pixel
// font, legible for Latin letters, digits and punctuation, while every other
// character is a box with a pattern of its own, so texts still show where
// they are, how long they are and where they differ. Main thread only.

#include <memory>
#include <string>

#include "platform/ui/image.h"

namespace platform {

class View;

// The tree below `root` (a window, or any view: then its own bounds) at
// `scale` pixels a point, on opaque white.
std::shared_ptr<Image> renderSnapshot(const std::shared_ptr<View>& root, double scale = 1);
// renderSnapshot written as a PNG file (replaced whole: written aside, then
// renamed). False with `error` set when the file cannot be written.
bool writeSnapshot(const std::shared_ptr<View>& root, const std::string& path, std::string* error = nullptr,
                   double scale = 1);

}  // namespace platform
