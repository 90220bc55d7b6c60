#pragma once
// The layout and display passes. After every task of the main run loop the
// passes run over every window of the application: first layoutIfNeeded on
// each window's tree, then displayIfNeeded. Marking a view (setNeedsLayout,
// setNeedsDisplay) only raises a flag; nothing is laid out eagerly.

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
};

}  // namespace platform
