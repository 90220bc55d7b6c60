/*
 * Sends two complete touch sequences through the window in a single call, on the main thread.
 */
#include "platform/ui/finger.h"

#include "platform/foundation/main_thread_check.h"
#include "platform/ui/window.h"

namespace platform {

void doubleTapAt(Window& window, Point p) {
    CORVANE_ASSERT_MAIN_THREAD();
    for (int i = 0; i < 2; ++i) {
        window.beginTouch(p);
        window.endTouch(p);
    }
}

}  // namespace platform
