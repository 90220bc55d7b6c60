#pragma once
// A clean application per test: its own home, a manual clock, an empty main
// loop, a fresh application object, a local community server on 127.0.0.1
// that the string table points at, and a reachability answer set by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Classes/shell/activity_indicator.h"
#include "Classes/shell/json_util.h"
#include "Classes/shell/widgets/image_load_pool.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/net/network_runtime.h"
#include "platform/net/reachability_service.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/ui_driver.h"
#include "platform/ui/window.h"
#include "tests/fakes/http/http_fake.h"
#include "tests/support/temp_home.h"

namespace shelltest {

inline const char* const kEndpointKeys[] = {
    "URL_getCityNumber", "URL_login", "URL_searchStores", "URL_getCategory", "URL_getCityNumberByCityName",
};

class ShellTest : public ::testing::Test {
protected:
    ShellTest() : clockScope_(clock_) {
        platform::RunLoop::main().reset();
        platform::Application::resetForTesting();
        // A keyboard left up by the last test would cover the tab bar.
        platform::Keyboard::shared().resetForTesting();
        platform::clearPanelLog();
        platform::Animation::clearLog();
        platform::Keyboard::shared().resetForTesting();
        reach_ = std::make_shared<platform::FakeReachabilityProvider>();
        previousReach_ = platform::setReachabilityProvider(reach_);
        reach_->setFlags("127.0.0.1", platform::kReachabilityReachable | platform::kReachabilityIsDirect);
        writeOverlay();
        driver_.setFailureHandler([](const std::string& m) { ADD_FAILURE() << m; });
    }

    ~ShellTest() override {
        for (auto& p : platform::shownPanels()) p->dismissWithClickedButtonIndex(-1, false);
        // A keyboard left up would cover the next test's screen.
        if (auto w = driver_.window()) w->endEditing(true);
        platform::Keyboard::shared().resetForTesting();
        if (BPActivityIndicator::exists()) BPActivityIndicator::currentIndicator()->hide();
        platform::Application::resetForTesting();
        platform::RunLoop::main().reset();
        // The picture loads and the network threads (their requests wait on
        // the clock seam) end before this test's manual clock goes: the pool's
        // stop abandons a download under way and joins its workers, so no
        // load of this test reaches the next one.
        ImageLoadPool::shared().stop();
        platform::NetworkRuntime::shared().stop();
        server_.stop();
        platform::setReachabilityProvider(previousReach_);
    }

    // Every endpoint of the application points at the local server:
    // "/api/<key without URL_>".
    void writeOverlay() {
        std::string path = home_.file("overlay.strings");
        std::ofstream out(path);
        for (const char* key : {"URL_getCityNumber", "URL_login", "URL_getCityNumberByCityName", "URL_IP",
                                "URL_getCitiesByProvinceId", "URL_getCategory", "URL_searchStores"}) {
            std::string name = std::string(key).substr(4);
            out << "\"" << key << "\" = \"" << server_.url("/api/" + name) << "\";\n";
        }
        out.close();
        std::string error;
        ASSERT_TRUE(platform::Bundle::main().setStringsOverlay(path, &error)) << error;
    }

    // Runs the main loop until `pred` holds; gives up after a few seconds of
    // real time so a broken wait fails instead of hanging.
    bool pump(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (platform::RunLoop::main().runOnce()) {
                if (pred()) return true;
            }
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void drain() {
        while (platform::RunLoop::main().runOnce()) {}
    }

    testsupport::TempHome home_;
    platform::ManualClock clock_;
    platform::ScopedClock clockScope_;
    std::shared_ptr<platform::FakeReachabilityProvider> reach_;
    std::shared_ptr<platform::ReachabilityProvider> previousReach_;
    fakes::HttpFake server_;
    platform::UIDriver driver_;
};

}  // namespace shelltest
