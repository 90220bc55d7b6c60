#pragma once
// A clean view system per test: a manual clock, an empty main loop, a fresh
// application with one key window, and no leftover alerts or keyboard.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/animation.h"
#include "platform/ui/ui_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/window.h"
#include "tests/support/temp_home.h"

namespace platform {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// The colour of an image's pixel (its RGBA bytes, row after row).
inline Rgb pixel(const Image& img, int x, int y) {
    const auto& p = img.pixels();
    const std::size_t k = (static_cast<std::size_t>(y) * img.pixelWidth() + x) * 4;
    return {p[k], p[k + 1], p[k + 2]};
}

class UITest : public ::testing::Test {
protected:
    UITest() : clockScope_(clock_) {
        RunLoop::main().reset();
        Application::resetForTesting();
        Keyboard::shared().resetForTesting();
        clearPanelLog();
        Animation::clearLog();
        driver_.setFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
        window_ = std::make_shared<Window>();
        window_->makeKeyAndVisible();
    }
    ~UITest() override {
        for (auto& p : shownPanels()) p->dismissWithClickedButtonIndex(-1, false);
        window_.reset();
        Application::resetForTesting();
        RunLoop::main().reset();
    }
    // Runs whatever the main loop has queued (and the passes after it).
    void drain() {
        while (RunLoop::main().runOnce()) {}
    }

    testsupport::TempHome home_;  // nothing a test does reaches the real home
    ManualClock clock_;
    ScopedClock clockScope_;
    std::shared_ptr<Window> window_;
    UIDriver driver_;
};

}  // namespace platform
