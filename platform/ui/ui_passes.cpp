#include "platform/ui/ui_passes.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace platform {

namespace {
std::atomic<bool> gPending{false};
std::atomic<long> gPassCount{0};
bool gRunning = false;  // main thread only
std::once_flag gInstallOnce;
std::mutex gModesMutex;
std::vector<std::string> gExtraModes;

void observe(const RunLoopModes& modes) {
    RunLoop::main().addObserver(
        kRunLoopAfterTask | kRunLoopBeforeWaiting,
        [](RunLoopActivity) {
            if (gPending.load()) UIPasses::runPasses();
        },
        modes, 1000);
}
}  // namespace

void assertMainThread(const char* what) {
#ifndef NDEBUG
    // The same check, and the same handler, as every other main-thread-only class.
    checkMainThread(what, "view system", 0);
#else
    (void)what;
#endif
}

void UIPasses::install() {
    std::call_once(gInstallOnce, [] {
        // Layout and drawing follow every task, and the loop's last chance
        // before it sleeps, in every common mode (synchronous waits that
        // want the passes add their private mode to the common set).
        observe(commonModes());
    });
}

void UIPasses::addUIMode(const std::string& mode) {
    install();
    std::lock_guard<std::mutex> lock(gModesMutex);
    if (std::find(gExtraModes.begin(), gExtraModes.end(), mode) != gExtraModes.end()) return;
    gExtraModes.push_back(mode);
    observe({mode});
}

RunLoopModes UIPasses::uiModes() {
    RunLoopModes modes = commonModes();
    std::lock_guard<std::mutex> lock(gModesMutex);
    modes.insert(modes.end(), gExtraModes.begin(), gExtraModes.end());
    return modes;
}

void performUIUpdate(std::function<void()> fn) {
    if (isMainThread()) {
        fn();
        return;
    }
    RunLoop::main().perform(std::move(fn), UIPasses::uiModes());
}

void UIPasses::requestPasses() {
    install();
    gPending.store(true);
}

bool UIPasses::passesPending() { return gPending.load(); }

long UIPasses::passCount() { return gPassCount.load(); }

void UIPasses::runPasses() {
    if (!isMainThread() || gRunning) return;
    gRunning = true;
    gPending.store(false);
    auto windows = Application::shared().windows();
    for (auto& w : windows) w->layoutIfNeeded();
    for (auto& w : windows) w->displayIfNeeded();
    ++gPassCount;
    gRunning = false;
}

}  // namespace platform
