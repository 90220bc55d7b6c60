#pragma once
// A clean view system per widget test: its own home, a manual clock, an empty
// main loop, a fresh application with one 320 x 480 key window, and a bundle
// whose pictures are small PNGs made here, so the image names a widget shows
// can be read back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/image.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/ui_driver.h"
#include "platform/ui/window.h"
#include "tests/support/gate.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace widgettest {

// PNG bytes of a w x h picture of one colour.
inline std::string pngBytes(int w, int h, uint8_t shade = 0x80) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, shade);
    auto img = platform::Image::fromPixels(w, h, std::move(px));
    auto bytes = platform::imagePNGRepresentation(*img);
    return std::string(bytes->begin(), bytes->end());
}

// Work on another thread (a decode, a job) held until the test lets it go on.
class HeldWork {
public:
    // Waits until the held work has begun.
    void awaitStart() {
        if (!gate_.awaitArrival()) ADD_FAILURE() << "the held work never began";
    }
    void release() { gate_.open(); }
    // On the held thread: signals the start, then waits for release().
    void hold() { gate_.pass(); }

private:
    testsupport::Gate gate_;
};

inline const char* const kBundlePictures[] = {
    "head_l.png",  "head_s.png",          "thumbnail.png", "textbg.png",     "textbg_black.png", "btn_2.png",
    "btn_2_h.png", "toolbarbg_black.png", "toolbarbg.png", "talk_vaspo.png", "tlk1.png",         "tlk2.png",
    "line.png",    "zpzz2.png",           "blueArrow.png",
};

class WidgetTest : public ::testing::Test {
protected:
    WidgetTest() : bundleEnv_("CORVANE_BUNDLE", home_.file("bundle")), clockScope_(clock_) {
        platform::createDirectories(home_.file("bundle"));
        for (const char* name : kBundlePictures)
            platform::writeFileAtomically(home_.file(std::string("bundle/") + name), pngBytes(4, 4));
        platform::Bundle::resetMain();
        platform::Image::clearNamedCache();
        platform::RunLoop::main().reset();
        platform::Application::resetForTesting();
        platform::Keyboard::shared().resetForTesting();
        platform::clearPanelLog();
        platform::Animation::clearLog();
        driver_.setFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
        window_ = std::make_shared<platform::Window>(platform::Rect{0, 0, 320, 480});
        window_->makeKeyAndVisible();
    }
    ~WidgetTest() override {
        for (auto& p : platform::shownPanels()) p->dismissWithClickedButtonIndex(-1, false);
        window_.reset();
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
        platform::Image::clearNamedCache();
        platform::Bundle::resetMain();
    }
    void drain() {
        while (platform::RunLoop::main().runOnce()) {}
    }
    std::string outline() { return driver_.describe(); }

    testsupport::TempHome home_;
    testsupport::ScopedEnv bundleEnv_;
    platform::ManualClock clock_;
    platform::ScopedClock clockScope_;
    std::shared_ptr<platform::Window> window_;
    platform::UIDriver driver_;
};

}  // namespace widgettest
