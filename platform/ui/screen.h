#pragma once
// The one screen, in points, with a 20-point status bar.

#include "platform/ui/geometry.h"

namespace platform {

class Screen {
public:
    // The device's screen (320 x 480 unless the device facts say otherwise).
    static Rect bounds();
    static double scale();
    // The screen without the status bar; the whole screen while the bar is hidden.
    static Rect applicationFrame();
    static constexpr double kStatusBarHeight = 20;
};

}  // namespace platform
