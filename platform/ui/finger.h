#pragma once
// Touch sequences of a finger through a window's event path, for the driver
// and tests. Main thread only.

#include "platform/ui/geometry.h"

namespace platform {

class Window;

// Two taps at `p` at once on the clock: one tap series, so the second touch
// carries tap count 2.
void doubleTapAt(Window& window, Point p);

}  // namespace platform
