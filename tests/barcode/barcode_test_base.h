#pragma once
// A clean main loop, a manual clock, a throw-away home and the default camera
// for each test of the reader's views and controllers.

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/clock.h"
#include "platform/foundation/device.h"
#include "platform/foundation/run_loop.h"
#include "platform/media/capture.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/render_layer.h"
#include "platform/ui/window.h"
#include "tests/support/temp_home.h"

namespace barcodetest {

class ReaderTest : public ::testing::Test {
protected:
    ReaderTest() : scope_(clock_) {
        platform::RunLoop::main().reset();
        platform::Application::resetForTesting();
        platform::Device::reset();
        platform::CaptureDevice::resetVideoDevices();
        platform::CameraFrameSource::setImageFiles({});
        platform::LayerTransaction::clearLog();
        platform::Animation::clearLog();
        platform::clearPanelLog();
        window_ = std::make_shared<platform::Window>();
        window_->makeKeyAndVisible();
    }
    ~ReaderTest() override {
        for (auto& p : platform::shownPanels()) p->dismissWithClickedButtonIndex(-1, false);
        window_.reset();
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
        platform::CaptureDevice::resetVideoDevices();
        platform::Device::reset();
    }
    void drain() {
        while (platform::RunLoop::main().runOnce()) {}
    }
    // Hands a frame to the session as the camera's thread would, then runs
    // what it posted to the main thread.
    void deliver(platform::CaptureSession& session, const platform::SampleBuffer& frame) {
        std::thread([&] { session.deliverFrame(frame); }).join();
        drain();
    }

    testsupport::TempHome home_;
    platform::ManualClock clock_;
    platform::ScopedClock scope_;
    std::shared_ptr<platform::Window> window_;
};

}  // namespace barcodetest
