// The engine's main-thread-only classes report a call from another thread
// through the platform's handler (debug and sanitizer builds), all but the
// offline watchdog's tick, which the timer thread hands the map window by
// design.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "map/engine/core/control/map_control.h"
#include "map/engine/core/tiles/map_status.h"
#include "map/engine/runtime/msg_queue.h"
#include "platform/foundation/main_thread_check.h"
#include "platform/foundation/thread.h"
#include "tests/map_runtime/engine_fixture.h"

namespace mapengine::testing {
namespace {

std::mutex reportsMutex;
std::vector<std::string> reports;

void record(const char* function, const char* file, int) {
    std::lock_guard<std::mutex> lock(reportsMutex);
    reports.push_back(std::string(function) + "@" + std::string(file).substr(std::string(file).rfind('/') + 1));
}

std::vector<std::string> takeReports() {
    std::lock_guard<std::mutex> lock(reportsMutex);
    std::vector<std::string> out;
    out.swap(reports);
    return out;
}

class EngineMainThreadTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        takeReports();
        previous = platform::setMainThreadViolationHandler(&record);
    }
    void TearDown() override {
        platform::setMainThreadViolationHandler(previous);
        EngineTest::TearDown();
    }
    platform::MainThreadViolationHandler previous = nullptr;
};

TEST_F(EngineMainThreadTest, OnlyCallsFromAnotherThreadAreReportedAndTheWatchdogTickIsNotOne) {
    auto* window = new CMapWnd();
    window->OnTouchUp(10, 10);
    GetMapViewStatus();
    EXPECT_EQ(takeReports(), std::vector<std::string>()) << "the main thread's own calls";

    platform::startThread("intruder", [window] {
        window->OnMessage(EMSG_TIMER, TIMER_ID_OFFLINE_WATCHDOG, 0);
        window->OnTouchUp(10, 10);
        window->OnMessage(EMSG_REDRAW, 0, 0);
        GetMapViewStatus();
    }).join();
#ifndef NDEBUG
    EXPECT_EQ(takeReports(), (std::vector<std::string>{"OnTouchUp@map_control.cpp", "OnMessage@map_control.cpp",
                                                       "GetMapViewStatus@map_status.cpp"}));
#else
    EXPECT_EQ(takeReports(), std::vector<std::string>());
#endif

    // A map window let go of on another thread is reported as it goes.
    platform::startThread("intruder", [window] { delete window; }).join();
#ifndef NDEBUG
    const std::vector<std::string> gone = takeReports();
    ASSERT_FALSE(gone.empty());
    EXPECT_EQ(gone.front(), "~CMapControl@map_control.cpp");
#endif
}

}  // namespace
}  // namespace mapengine::testing
