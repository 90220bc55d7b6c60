// The main-thread check: silent on the main thread, reported (by default
// fatally) from any other thread, and compiled into every debug build.

#include "platform/foundation/main_thread_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/foundation/thread.h"

namespace {

// Guards recordedFunction, which the reporting thread writes and the test reads.
std::mutex recordedMutex;
std::string recordedFunction;
std::atomic<int> reports{0};

void record(const char* function, const char*, int) {
    std::lock_guard<std::mutex> lock(recordedMutex);
    recordedFunction = function;
    ++reports;
}

// Installs the recorder for one test.
struct Recording {
    Recording() {
        // The counter is shared by the whole process, so each recording starts it again from 0.
        reports = 0;
        previous = platform::setMainThreadViolationHandler(&record);
    }
    ~Recording() { platform::setMainThreadViolationHandler(previous); }
    platform::MainThreadViolationHandler previous;
};

void mainThreadOnlyCall() { CORVANE_ASSERT_MAIN_THREAD(); }

TEST(MainThreadCheckTest, OnlyCallsFromAnotherThreadAreReported) {
    Recording recording;
    mainThreadOnlyCall();
    EXPECT_EQ(reports.load(), 0);
    // Joining first makes the count final before it is read below.
    platform::startThread("checked", [] { mainThreadOnlyCall(); }).join();
#ifndef NDEBUG
    EXPECT_EQ(reports.load(), 1);
    std::lock_guard<std::mutex> lock(recordedMutex);
    EXPECT_EQ(recordedFunction, "mainThreadOnlyCall");
#else
    // With NDEBUG defined the same call from another thread leaves no report.
    EXPECT_EQ(reports.load(), 0);
#endif
}

TEST(MainThreadCheckDeathTest, TheDefaultReportNamesTheCallAndTheThreadAndAborts) {
    // The threadsafe style runs the test binary afresh for the death test instead of only forking,
    // which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Calls the check directly, not through the macro, so the file, line and function in the
    // expected message are fixed.
    EXPECT_DEATH(platform::startThread("intruder", [] { platform::checkMainThread("setFrame", "view.cpp", 7); }).join(),
                 "view.cpp:7: setFrame called off the main thread, on thread \"intruder\"");
}

}  // namespace
