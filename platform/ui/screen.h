#pragma once
// The one screen: 320 x 480 points at scale 1, with a 20-point status bar.

#include "platform/ui/geometry.h"

namespace platform {

class Screen {
public:
    static Rect bounds() { return {0, 0, 320, 480}; }
    static double scale() { return 1; }
    // The screen without the status bar; the whole screen while the bar is hidden.
    static Rect applicationFrame();
    static constexpr double kStatusBarHeight = 20;
};

}  // namespace platform
