#include "platform/ui/finger.h"

#include "platform/ui/window.h"

namespace platform {

void doubleTapAt(Window& window, Point p) {
    for (int i = 0; i < 2; ++i) {
        window.beginTouch(p);
        window.endTouch(p);
    }
}

}  // namespace platform
