#pragma once

// The map SDK's side of a whole engine, for tests: it builds the engine the
// way the SDK does (global object, screen metrics, application paths, code
// pages, the engine root with its SDK folder, Init), attaches a map window of
// a given size, starts the root with a UI handler that does what the SDK's
// does (draws on 9, steps slides on 8008, counts glide steps on 8015), pumps
// both rings on the calling (main) thread, and tears everything down in the
// SDK's order when destroyed, so a second engine can follow in the process.
//
// Glide steps are not timed: each 8015 adds one pending step and the test
// runs them (RunGlide), which is the 0.01 s tick of the SDK made explicit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "map/engine/core/control/engine_root.h"
#include "map/engine/core/location/location_control.h"
#include "map/engine/core/control/map_control.h"
#include "tests/map_runtime/engine_harness.h"
#include "tests/support/temp_home.h"

namespace mapengine::testing {

struct EngineSdkOptions {
    int dpiX = 163;
    int dpiY = 163;
    // Set in the root before Init; empty keeps the root's default.
    std::string tileAddress;
    bool withLocationControl = false;
    bool withSearchManager = false;
    // Makes the location control's worker (engine-allocated); empty keeps the standard one.
    std::function<CAppLocation*()> locationWorker;

    EngineSdkOptions& Dpi(int x, int y) {
        dpiX = x;
        dpiY = y;
        return *this;
    }
    EngineSdkOptions& TileAddress(const std::string& a) {
        tileAddress = a;
        return *this;
    }
    EngineSdkOptions& SearchManager() {
        withSearchManager = true;
        return *this;
    }
    EngineSdkOptions& LocationControl(std::function<CAppLocation*()> worker = {}) {
        withLocationControl = true;
        locationWorker = std::move(worker);
        return *this;
    }
};

class EngineSdk {
public:
    explicit EngineSdk(const EngineSdkOptions& options = {});
    ~EngineSdk();
    EngineSdk(const EngineSdk&) = delete;
    EngineSdk& operator=(const EngineSdk&) = delete;

    // The map view's set-up: window surface, map window, AttachWindow with
    // (centre, (0, 0, 5, 5), level), then the window resized to w x h.
    CMapWnd* AttachMap(int width, int height, int centreX = 12958162, int centreY = 4825907, int level = 12);
    // The map manager's start: the root's Start with the UI handler.
    int Start();

    // Dispatches until both rings are empty (at most `limit` messages).
    int Pump(int limit = 10000);
    // Dispatches and waits for the socket thread until pred() holds. The timeout
    // only guards against a hang: a loaded machine runs several times slower.
    bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Runs pending glide steps up to `limit`, pumping after each (which
    // takes the next step's message).
    int RunGlide(int limit = 1000);

    CEngineRoot* root() { return root_; }
    CMapWnd* map() { return map_; }
    CMapControl& control() { return map_->Control(); }
    CVWnd& window() { return window_; }
    CLocationControl* location() { return location_; }
    const std::string& sdkFolder() const { return sdkFolder_; }

    // The window bitmap's pixels, rows top first.
    std::vector<std::uint32_t> WindowPixels() const;

    // Messages that reached the UI handler, in order.
    std::vector<HarnessMessage> uiMessages() const { return ui_; }
    // The same without the HTTP clients' progress notices (2002, 8011),
    // which arrive whenever the socket thread gets that far.
    std::vector<HarnessMessage> mapMessages() const;
    void clearUiMessages() { ui_.clear(); }
    int count(unsigned msg) const;
    // Location notices (2004) by their lParam; they come from the timer
    // thread too, so they are kept apart from uiMessages.
    int locationNotices(int lParam) const;
    // Called after each redraw the UI handler performs (a test may move the clock).
    std::function<void()> onRedraw;
    // Slide velocities after each slide step.
    std::vector<CVPoint> slideVelocities;
    int pendingGlideSteps = 0;

private:
    static int UiProc(void*, unsigned msg, int w, int l);

    testsupport::TempHome home_;
    SavedAppPaths paths_;
    CEngineRoot* root_ = nullptr;
    CMapWnd* map_ = nullptr;
    CLocationControl* location_ = nullptr;
    CVWnd window_;
    std::string sdkFolder_;
    std::vector<HarnessMessage> ui_;
    std::atomic<int> notices_[2] = {0, 0};  // lParam 0, lParam 201
};

// PNG files of 32-bit pixels (alpha dropped).
bool WritePngFile(const std::string& path, const std::vector<std::uint32_t>& pixels, int width, int height);
bool ReadPngFile(const std::string& path, std::vector<std::uint32_t>& pixels, int& width, int& height);

// Compares pixels with the golden image tests/map_core/golden/<name>.png; on
// a difference (or a missing golden) writes <name>.actual.png into the test
// temp folder and returns the message. CORVANE_UPDATE_GOLDEN=1 rewrites the
// golden instead.
std::string CompareWithGolden(const std::string& name, const std::vector<std::uint32_t>& pixels, int width, int height);

}  // namespace mapengine::testing
