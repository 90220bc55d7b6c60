#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "analytics/mob_stat_exception.h"
#include "platform/foundation/files.h"
#include "tests/analytics/analytics_fixture.h"

namespace analyticstest {
namespace {

using platform::Value;

constexpr const char* kParentHome = "CORVANE_CRASH_TEST_HOME";

// The handlers are only ever installed inside a death test's child process.
// The child is this test program started again (a fork of a process with
// threads could hang on a lock some other thread held); it writes its crash
// file into the parent's home, which the parent names in the environment.
class CrashHandlerDeathTest : public AnalyticsTest {
protected:
    CrashHandlerDeathTest() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (!std::getenv(kParentHome)) {
            ::setenv(kParentHome, home_.path().c_str(), 1);
            ownsParentHome_ = true;
        }
    }
    ~CrashHandlerDeathTest() override {
        if (ownsParentHome_) ::unsetenv(kParentHome);
    }

    // The reports a dead child left, moved into the log as the next start does.
    Value importedReports() {
        EXPECT_GT(VururMobStatExceptionHandler::importPendingReports(manager()), 0);
        return storedLog()["ex"];
    }

    bool ownsParentHome_ = false;
};

// In the child: the parent's home, so the crash file lands where the parent reads it.
void useParentHome() {
    ::setenv("CORVANE_HOME", std::getenv(kParentHome), 1);
    testsupport::TempHome::resetSingletons();
}

void crashBySegfault() {
    useParentHome();
    signal(SIGSEGV, SIG_DFL);  // no sanitizer handler behind ours: the default ends the process
    VururMobStat::defaultStat()->setEnableExceptionLog(true);
    raise(SIGSEGV);
}

TEST_F(CrashHandlerDeathTest, ASignalIsRecordedAndEndsTheProcessWithItsCause) {
    EXPECT_EXIT(crashBySegfault(), testing::KilledBySignal(SIGSEGV), "");
    Value ex = importedReports();
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_GT(ex[0]["t"].doubleValue(), 0);
    std::string text = ex[0]["c"].asString();
    size_t lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 5u);
    EXPECT_FALSE(platform::fileExists(VururMobStatExceptionHandler::crashFilePath()));
}

TEST_F(CrashHandlerDeathTest, AnUncaughtExceptionIsRecordedAndReportedUnchanged) {
    auto child = [] {
        useParentHome();
        signal(SIGABRT, SIG_DFL);
        VururMobStat::defaultStat()->setEnableExceptionLog(true);
        // As when nothing catches it: the runtime ends the process with the exception active.
        try {
            throw std::runtime_error("the shop list broke");
        } catch (...) {
            std::terminate();
        }
    };
    EXPECT_DEATH(child(), "the shop list broke");
    Value ex = importedReports();
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_NE(ex[0]["c"].asString().find("std::runtime_error: the shop list broke"), std::string::npos);
}

void ignorePipe(int) {}

TEST_F(CrashHandlerDeathTest, AfterTheTenthReportNothingIsRecordedButTheProcessStillEnds) {
    auto child = [] {
        useParentHome();
        signal(SIGFPE, SIG_DFL);
        signal(SIGPIPE, ignorePipe);  // a handler of the process's own that lets it go on
        for (int i = 0; i < 10; ++i) {
            // Each report puts back the dispositions it found; install again for the next.
            VururMobStatExceptionHandler::registerUncaughtExceptionHandler();
            raise(SIGPIPE);
            VururMobStatExceptionHandler::unregisterUncaughtExceptionHandler();
        }
        VururMobStatExceptionHandler::registerUncaughtExceptionHandler();
        raise(SIGFPE);  // the eleventh report: nothing written, and still the end
    };
    EXPECT_EXIT(child(), testing::KilledBySignal(SIGFPE), "");
    EXPECT_EQ(importedReports().size(), 10u);
}

void registerAndUnregister() {
    useParentHome();
    signal(SIGPIPE, SIG_IGN);
    signal(SIGBUS, SIG_DFL);
    VururMobStatExceptionHandler::registerUncaughtExceptionHandler();
    struct sigaction pipe {};
    struct sigaction bus {};
    sigaction(SIGPIPE, nullptr, &pipe);
    sigaction(SIGBUS, nullptr, &bus);
    bool installed = pipe.sa_handler == SIG_IGN && bus.sa_handler != SIG_DFL;
    VururMobStatExceptionHandler::unregisterUncaughtExceptionHandler();
    sigaction(SIGPIPE, nullptr, &pipe);
    sigaction(SIGBUS, nullptr, &bus);
    bool restored = pipe.sa_handler == SIG_IGN && bus.sa_handler == SIG_DFL;
    std::_Exit(installed && restored ? 0 : 1);
}

TEST_F(CrashHandlerDeathTest, HandlersPutBackExactlyWhatTheyReplaced) {
    // Checked in a child, so this process never runs with the handlers installed.
    EXPECT_EXIT(registerAndUnregister(), testing::ExitedWithCode(0), "");
    // Installing and removing the handlers reports nothing.
    EXPECT_EQ(VururMobStatExceptionHandler::importPendingReports(manager()), 0);
}

}  // namespace
}  // namespace analyticstest
