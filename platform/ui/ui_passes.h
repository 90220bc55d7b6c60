#pragma once
// The layout and display passes. After every task of the main run loop the
// passes run over every window of the application: first layoutIfNeeded on
// each window's tree, then displayIfNeeded. Marking a view (setNeedsLayout,
// setNeedsDisplay) only raises a flag; nothing is laid out eagerly.

#include <functional>
#include <string>

#include "platform/foundation/run_loop.h"

namespace platform {

class UIPasses {
public:
    // Hooks the passes into the main run loop's observers (once per process;
    // later calls do nothing). Application::shared() calls it.
    static void install();
    // Raised by views when they are marked; cheap.
    static void requestPasses();
    static bool passesPending();
    // Runs the layout pass, then the display pass, now.
    static void runPasses();
    // How many times the passes have run (for tests of the pass order).
    static long passCount();

    // A synchronous wait runs the main loop in a private mode that serves only
    // its own request. Registering that mode here lets user-interface updates
    // (performUIUpdate) and the passes run during the wait too, so the busy
    // indicator can appear while the main thread waits.
    static void addUIMode(const std::string& mode);
    // The common modes plus the registered wait modes.
    static RunLoopModes uiModes();
};

// Runs fn on the main thread in every UI mode: inline on the main thread,
// queued otherwise (any thread may call it).
void performUIUpdate(std::function<void()> fn);

}  // namespace platform
